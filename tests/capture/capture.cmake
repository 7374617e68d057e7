# Tests of morvix (libmorvix.so): every module alone, and end to end inside tovel.
set(capture_test_dir ${CMAKE_CURRENT_LIST_DIR})

function(capture_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE morvix_core test_support GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${capture_test_dir})
  target_compile_definitions(${name} PRIVATE
    MORVIX_LIB="$<TARGET_FILE:morvix>"
    CAPTURE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(${name} morvix)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

capture_test(capture_modules_test
  ${capture_test_dir}/capture_settings_test.cpp
  ${capture_test_dir}/capture_probe_test.cpp
  ${capture_test_dir}/capture_avi_test.cpp
  ${capture_test_dir}/capture_wrappers_test.cpp
  ${capture_test_dir}/capture_cut_short_test.cpp
  ${capture_test_dir}/capture_test_kit.cpp)

# End to end: tovel plays movies with libmorvix preloaded; the recordings are
# compared with what tovel decoded (its --dump) and read back by FFmpeg.
if(TARGET tovel AND TARGET quarvel)
  capture_test(capture_end_to_end_test ${capture_test_dir}/capture_end_to_end_test.cpp
    ${capture_test_dir}/capture_test_kit.cpp)
  target_link_libraries(capture_end_to_end_test PRIVATE player_test_writer)
  target_include_directories(capture_end_to_end_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/player)
  # A sanitized libmorvix needs the ASan runtime first in LD_PRELOAD, or tovel
  # aborts with "ASan runtime does not come first".
  set(capture_asan_runtime "")
  if(SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE capture_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  target_compile_definitions(capture_end_to_end_test PRIVATE
    TOVEL_BIN="$<TARGET_FILE:tovel>"
    QUARVEL_BIN="$<TARGET_FILE:quarvel>"
    ASAN_RUNTIME="${capture_asan_runtime}")
  add_dependencies(capture_end_to_end_test tovel quarvel)
endif()
