quarvel_bench(dpcm_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/dpcm_bench.cpp)
