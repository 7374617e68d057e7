# Sound in movies: the DPCM coder, the sound chunks, and movies decoded by FFmpeg.
add_library(sound_chunks_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/sound_chunks_test_kit.cpp)
target_link_libraries(sound_chunks_test_kit PUBLIC quarvel_core mve_reader)
target_include_directories(sound_chunks_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})

quarvel_test(dpcm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dpcm_test.cpp)
target_link_libraries(dpcm_test PRIVATE sound_chunks_test_kit)

quarvel_test(sound_chunks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_chunks_test.cpp)
target_link_libraries(sound_chunks_test PRIVATE sound_chunks_test_kit)

quarvel_test(sound_chunks_ffmpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_chunks_ffmpeg_test.cpp)
target_link_libraries(sound_chunks_ffmpeg_test PRIVATE sound_chunks_test_kit)

# Through the whole converter.
quarvel_test(sound_chunks_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_chunks_e2e_test.cpp)
target_link_libraries(sound_chunks_e2e_test PRIVATE sound_chunks_test_kit)
# The reference player reads the same movies.
if(TARGET tovel)
  add_dependencies(sound_chunks_ffmpeg_test tovel)
endif()

# -ar and -ac: the sound converted to the asked rate and channels, read by FFmpeg.
quarvel_test(sound_request_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_request_e2e_test.cpp)
target_link_libraries(sound_request_e2e_test PRIVATE sound_chunks_test_kit)
