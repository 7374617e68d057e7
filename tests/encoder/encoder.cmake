# Frame encoder and rate control of the default method.
quarvel_test(encoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_frame_test.cpp ${CMAKE_CURRENT_LIST_DIR}/encoder_rate_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/encoder_model_test.cpp
  MODULES frame_encoder rate_control frame_buffers block_coding block_packers palette colour_reduction pixel_mapping mve_writer replacement_file)

# Movies coded by the rate control and written by the frame chunks, decoded by FFmpeg.
quarvel_test(encoder_ffmpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_ffmpeg_test.cpp
  MODULES frame_encoder rate_control frame_buffers block_coding block_packers palette colour_reduction pixel_mapping
          movie_chunks frame_ring fast_coder mve_writer replacement_file)
target_link_libraries(encoder_ffmpeg_test PRIVATE chunks_test_kit)

# quarvel's default method end to end, on movies made with ffmpeg and a real clip.
quarvel_test(encoder_conversion_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_conversion_test.cpp
  MODULES mve_writer replacement_file)
target_link_libraries(encoder_conversion_test PRIVATE chunks_test_kit)
