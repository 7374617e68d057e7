# get_avi_frame next to the ffmpeg program decoding the same movies to 24-bit
# pictures; bench/media_run.sh prints the ratios.
quarvel_bench(media_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_bench.cpp)
