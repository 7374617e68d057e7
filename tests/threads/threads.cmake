# Pass 2 on several threads: the same movie for every thread count. These are
# also the tests the ThreadSanitizer build runs (scripts/test.sh).
# The default coder's plan of a frame, and its work begun on the next frame.
quarvel_test(threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_plan_test.cpp)
# The thread bound of -threads, counted in a real process's /proc (Linux).
quarvel_test(thread_bound_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_bound_test.cpp)
