# The old method's byte kernels (the motion filter's probes, the census's
# marks): every set the build has (plain, SSE2) against a model of the mask.
quarvel_test(byte_match_kernels_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/byte_match_kernels_test.cpp)
