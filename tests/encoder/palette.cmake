# The palette unit: palette object and files, colour reduction, palette mappers, pixel mapping.
quarvel_test(palette_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_test.cpp)
quarvel_test(colour_reduction_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/colour_reduction_test.cpp)
quarvel_test(pixel_mapping_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixel_mapping_test.cpp)
quarvel_test(palette_refinement_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_refinement_test.cpp)
quarvel_test(palette_mapper_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_mapper_test.cpp)
