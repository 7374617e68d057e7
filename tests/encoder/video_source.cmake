# Media input: the video source, the sound sources and the terminal preview,
# checked against FFmpeg's own decoding of movies the tests make.
add_library(video_source_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/video_source_test_kit.cpp)
target_include_directories(video_source_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(video_source_test_kit PUBLIC test_support quarvel_deps)

quarvel_test(video_source_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_source_test.cpp)
target_link_libraries(video_source_test PRIVATE video_source_test_kit)

quarvel_test(sound_source_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sound_source_test.cpp)
target_link_libraries(sound_source_test PRIVATE video_source_test_kit)

# quarvel itself: "-test" descriptions, errors, sound options, "-play", "-start".
quarvel_test(video_source_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/video_source_e2e_test.cpp)
target_link_libraries(video_source_e2e_test PRIVATE video_source_test_kit)

# -r: frames dropped or repeated at their times, against FFmpeg's fps filter.
quarvel_test(frame_retiming_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_retiming_test.cpp)
target_link_libraries(frame_retiming_test PRIVATE sound_chunks_test_kit)
