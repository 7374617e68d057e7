# Media input: the video source, the sound sources and the terminal preview,
# checked against FFmpeg's own decoding of movies the tests make.
add_library(media_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/media_test_kit.cpp)
target_include_directories(media_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(media_test_kit PUBLIC test_support quarvel_deps)

quarvel_test(media_video_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_video_test.cpp)
target_link_libraries(media_video_test PRIVATE media_test_kit)

quarvel_test(media_sound_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_sound_test.cpp)
target_link_libraries(media_sound_test PRIVATE media_test_kit)

# quarvel itself: "-test" descriptions, errors, sound options, "-play", "-start".
quarvel_test(media_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/media_e2e_test.cpp)
target_link_libraries(media_e2e_test PRIVATE media_test_kit)
