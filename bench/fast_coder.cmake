# The old method's frame step (kernel); the whole run is fast_coder_run.sh.
quarvel_bench(fast_coder_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_coder_bench.cpp)
