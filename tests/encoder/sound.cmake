# Sound in movies: the DPCM coder, the sound chunks, and movies decoded by FFmpeg.
add_library(sound_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/sound_test_kit.cpp)
target_link_libraries(sound_test_kit PUBLIC quarvel_core mve_reader)
target_include_directories(sound_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})

quarvel_test(sound_dpcm_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_dpcm_test.cpp)
target_link_libraries(sound_dpcm_test PRIVATE sound_test_kit)

quarvel_test(sound_chunks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_chunks_test.cpp)
target_link_libraries(sound_chunks_test PRIVATE sound_test_kit)

quarvel_test(sound_ffmpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_ffmpeg_test.cpp)
target_link_libraries(sound_ffmpeg_test PRIVATE sound_test_kit)

# Through the whole converter.
quarvel_test(sound_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_e2e_test.cpp)
target_link_libraries(sound_e2e_test PRIVATE sound_test_kit)
# The reference player reads the same movies.
if(TARGET tovel)
  add_dependencies(sound_ffmpeg_test tovel)
endif()
