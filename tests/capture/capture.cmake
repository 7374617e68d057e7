# Tests of morvix (libmorvix.so): every module alone, and end to end inside tovel.
set(capture_test_dir ${CMAKE_CURRENT_LIST_DIR})

function(capture_test name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE morvix_core test_support GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${capture_test_dir})
  target_compile_definitions(${name} PRIVATE
    MORVIX_LIB="$<TARGET_FILE:morvix>"
    CAPTURE_TEST_BIN_DIR="${CMAKE_BINARY_DIR}")
  if(SANITIZE)
    # A sanitized libmorvix needs the ASan runtime first in LD_PRELOAD.
    target_compile_definitions(${name} PRIVATE MORVIX_SANITIZE=1)
  endif()
  add_dependencies(${name} morvix)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()

capture_test(capture_modules_test
  ${capture_test_dir}/capture_settings_test.cpp
  ${capture_test_dir}/capture_probe_test.cpp
  ${capture_test_dir}/capture_avi_test.cpp
  ${capture_test_dir}/capture_wrappers_test.cpp
  ${capture_test_dir}/capture_test_kit.cpp)
