# -compat: the block colours moved to other palette entries, the DPCM coder
# without the 16-bit wrap, and movies made to need each rule, read by FFmpeg and tovel.
quarvel_test(compat_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_test.cpp)
target_link_libraries(compat_test PRIVATE sound_chunks_test_kit)

quarvel_test(compat_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/compat_e2e_test.cpp)
target_link_libraries(compat_e2e_test PRIVATE movie_chunks_test_kit sound_chunks_test_kit)
if(TARGET tovel)
  add_dependencies(compat_e2e_test tovel)
endif()
