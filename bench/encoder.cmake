# The default method's frame coding (kernel); the whole run is convert_speed.sh.
quarvel_bench(encoder_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_bench.cpp)
