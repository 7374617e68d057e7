# Frame encoder, rate control and the default coder that joins them.
quarvel_test(frame_encoder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_encoder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_encoder_model_test.cpp)

# The rate control alone, on plain candidates: no views, no frame encoder.
quarvel_test(rate_control_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rate_control_test.cpp)

# The default coder; its movies, written by the frame chunks, decoded by FFmpeg.
quarvel_test(default_coder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/default_coder_test.cpp ${CMAKE_CURRENT_LIST_DIR}/default_coder_ffmpeg_test.cpp)
target_link_libraries(default_coder_test PRIVATE movie_chunks_test_kit)

# quarvel's default method end to end, on movies made with ffmpeg and a real clip.
quarvel_test(default_coder_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/default_coder_e2e_test.cpp)
target_link_libraries(default_coder_e2e_test PRIVATE movie_chunks_test_kit)
