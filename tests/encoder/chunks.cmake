# Movie set-up and frame chunks, the frame ring and the fast coder.
add_library(chunks_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/chunks_mve_kit.cpp)
target_include_directories(chunks_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(chunks_test_kit PUBLIC test_support mve_reader)

# The split frames are also played by tovel when the player is part of the build.
function(chunks_use_tovel name)
  if(TARGET tovel)
    add_dependencies(${name} tovel)
    target_compile_definitions(${name} PRIVATE TOVEL_BIN="$<TARGET_FILE:tovel>")
  endif()
endfunction()

quarvel_test(chunks_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunks_test.cpp)
target_link_libraries(chunks_test PRIVATE chunks_test_kit)
chunks_use_tovel(chunks_test)

quarvel_test(chunks_fast_coder_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunks_fast_coder_test.cpp)

quarvel_test(chunks_movie_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunks_movie_test.cpp)
target_link_libraries(chunks_movie_test PRIVATE chunks_test_kit)
chunks_use_tovel(chunks_movie_test)

quarvel_test(chunks_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/chunks_program_test.cpp)
target_link_libraries(chunks_program_test PRIVATE chunks_test_kit)
chunks_use_tovel(chunks_program_test)
