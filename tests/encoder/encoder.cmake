# Frame encoder and rate control of the default method.
quarvel_test(encoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_frame_test.cpp ${CMAKE_CURRENT_LIST_DIR}/encoder_rate_test.cpp
  MODULES frame_encoder rate_control frame_buffers block_coding palette colour_reduction pixel_mapping mve_writer)
