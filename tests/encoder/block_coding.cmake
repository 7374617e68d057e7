# The decoder views and block grid, the payload packers, and the block codes
# (against a reference decoder and FFmpeg).
quarvel_test(frame_buffers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_buffers_test.cpp)
quarvel_test(block_packers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_packers_test.cpp)
quarvel_test(block_coding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_coding_test.cpp ${CMAKE_CURRENT_LIST_DIR}/block_coding_ffmpeg_test.cpp)
# End to end: quarvel's movies in the reference decoder and in FFmpeg.
quarvel_test(block_coding_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/block_coding_e2e_test.cpp)
target_link_libraries(block_coding_e2e_test PRIVATE movie_chunks_test_kit)
