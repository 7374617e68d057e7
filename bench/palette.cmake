quarvel_bench(palette_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_bench.cpp MODULES palette colour_reduction pixel_mapping replacement_file)
