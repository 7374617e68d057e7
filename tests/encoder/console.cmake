# The console on a terminal: the status line of both passes and the picture's
# own rows with "-play", read back through a small terminal of the tests' own.
add_library(console_test_kit STATIC ${CMAKE_CURRENT_LIST_DIR}/console_terminal_screen.cpp)
target_include_directories(console_test_kit PUBLIC ${CMAKE_CURRENT_LIST_DIR})

quarvel_test(console_status_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_status_test.cpp)
target_link_libraries(console_status_test PRIVATE console_test_kit)

# quarvel itself on a pseudo-terminal.
quarvel_test(console_terminal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_terminal_test.cpp)
target_link_libraries(console_terminal_test PRIVATE console_test_kit)
