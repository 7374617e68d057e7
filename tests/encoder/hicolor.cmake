# The 16-bit block codes (against FFmpeg and tovel's decoder) and -hicolor
# movies end to end.
quarvel_test(hicolor_blocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hicolor_blocks_test.cpp)
target_link_libraries(hicolor_blocks_test PRIVATE mve_reader)
quarvel_test(hicolor_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hicolor_e2e_test.cpp)
target_link_libraries(hicolor_e2e_test PRIVATE mve_reader)
