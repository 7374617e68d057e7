# Tests of libdirectx and tovel.  The test-only MVE writer is shared by them.
add_library(player_test_writer STATIC ${CMAKE_CURRENT_LIST_DIR}/test_mve_writer.cpp)
target_include_directories(player_test_writer PUBLIC ${CMAKE_CURRENT_LIST_DIR})

# A library loaded in front of the player as the capture library would be: it
# names the movie in the host cell and reports the counters at unload.
add_library(host_probe SHARED ${CMAKE_CURRENT_LIST_DIR}/host_probe.cpp)
target_link_libraries(host_probe PRIVATE dl)

function(player_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tovel_core player_test_writer test_support GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOVEL_BIN="$<TARGET_FILE:tovel>"
    HOST_PROBE_LIB="$<TARGET_FILE:host_probe>")
  add_dependencies(${name} tovel host_probe)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

player_test(directx_test ${CMAKE_CURRENT_LIST_DIR}/directx_test.cpp)
player_test(mve_decoder_test ${CMAKE_CURRENT_LIST_DIR}/mve_decoder_test.cpp)
player_test(tovel_test ${CMAKE_CURRENT_LIST_DIR}/tovel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tovel_ffmpeg_test.cpp)
player_test(mve_mutation_test ${CMAKE_CURRENT_LIST_DIR}/mve_mutation_test.cpp)
# 16-bit movies of every block code against FFmpeg.
player_test(tovel_hicolor_test ${CMAKE_CURRENT_LIST_DIR}/tovel_hicolor_test.cpp)

# libFuzzer targets, built only with clang (CXX=clang++ ... -DSANITIZE=ON): run them as
#   fuzz_mve CORPUS_DIR -max_total_time=600     (reading and decoding)
#   fuzz_tovel CORPUS_DIR -max_total_time=600   (the whole player, headless on the fast clock)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_executable(fuzz_mve ${CMAKE_CURRENT_LIST_DIR}/fuzz_mve.cpp)
  target_link_libraries(fuzz_mve PRIVATE mve_reader)
  add_executable(fuzz_tovel ${CMAKE_CURRENT_LIST_DIR}/fuzz_tovel.cpp)
  target_link_libraries(fuzz_tovel PRIVATE tovel_core)
  foreach(target fuzz_mve fuzz_tovel)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()

# End to end with quarvel's movies, when the encoder is part of the build.
if(TARGET quarvel)
  player_test(quarvel_e2e_test ${CMAKE_CURRENT_LIST_DIR}/quarvel_e2e_test.cpp)
  target_compile_definitions(quarvel_e2e_test PRIVATE QUARVEL_BIN="$<TARGET_FILE:quarvel>")
  add_dependencies(quarvel_e2e_test quarvel)
endif()
player_test(sound_stream_test ${CMAKE_CURRENT_LIST_DIR}/sound_stream_test.cpp)
target_link_libraries(sound_stream_test PRIVATE dl)
# The window's keys, the pause and the window's size; keys go through SDL's own event queue.
player_test(presenter_test ${CMAKE_CURRENT_LIST_DIR}/presenter_test.cpp)
target_link_libraries(presenter_test PRIVATE PkgConfig::SDL2)
player_test(tovel_controls_test ${CMAKE_CURRENT_LIST_DIR}/tovel_controls_test.cpp)
target_link_libraries(tovel_controls_test PRIVATE PkgConfig::SDL2)
target_compile_definitions(tovel_controls_test PRIVATE
  SDL_LEAKS="${CMAKE_CURRENT_LIST_DIR}/sdl_leaks.supp"
  README_FILE="${PROJECT_SOURCE_DIR}/README.md")
