# The default method's frame coding (kernel); the whole run is convert_speed.sh.
quarvel_bench(encoder_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_bench.cpp
  MODULES default_coder rate_control frame_encoder frame_buffers block_coding block_packers mve_writer replacement_file palette colour_reduction pixel_mapping)
