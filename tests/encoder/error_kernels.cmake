# The error kernels of the block evaluation and the motion search: every set
# the build has (plain, SSE2) against a model of each kernel.
quarvel_test(error_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_kernels_test.cpp)
