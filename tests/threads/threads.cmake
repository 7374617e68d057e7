# Pass 2 on several threads: the same movie for every thread count. These are
# also the tests the ThreadSanitizer build runs (scripts/test.sh).
quarvel_test(threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/threads_test.cpp)
