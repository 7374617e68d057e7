quarvel_test(blocks_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blocks_test.cpp ${CMAKE_CURRENT_LIST_DIR}/blocks_ffmpeg_test.cpp
  MODULES block_coding block_packers frame_buffers mve_writer replacement_file)
# End to end: quarvel's movies in the reference decoder and in FFmpeg.
quarvel_test(blocks_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/blocks_e2e_test.cpp
  MODULES)
