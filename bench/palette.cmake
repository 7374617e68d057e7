quarvel_bench(palette_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/palette_bench.cpp)
