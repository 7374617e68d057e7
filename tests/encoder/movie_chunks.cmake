# Movie set-up and frame chunks, the frame ring and the fast coder.
add_library(movie_chunks_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/movie_chunks_test_kit.cpp)
target_include_directories(movie_chunks_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(movie_chunks_test_kit PUBLIC test_support mve_reader)

# The split frames are also played by tovel when the player is part of the build.
function(movie_chunks_use_tovel name)
  if(TARGET tovel)
    add_dependencies(${name} tovel)
    target_compile_definitions(${name} PRIVATE TOVEL_BIN="$<TARGET_FILE:tovel>")
  endif()
endfunction()

quarvel_test(movie_chunks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/movie_chunks_test.cpp)
target_link_libraries(movie_chunks_test PRIVATE movie_chunks_test_kit)
movie_chunks_use_tovel(movie_chunks_test)

quarvel_test(fast_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_coder_test.cpp)

quarvel_test(movie_chunks_ffmpeg_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/movie_chunks_ffmpeg_test.cpp)
target_link_libraries(movie_chunks_ffmpeg_test PRIVATE movie_chunks_test_kit)
movie_chunks_use_tovel(movie_chunks_ffmpeg_test)

quarvel_test(fast_coder_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_coder_e2e_test.cpp)
target_link_libraries(fast_coder_e2e_test PRIVATE movie_chunks_test_kit)
movie_chunks_use_tovel(fast_coder_e2e_test)
