#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
# Before that, builds the programs and the tests once with Clang: both compilers must find
# nothing to warn about (-Werror on both builds).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Clang builds without optimisation or debug information, for speed; its tests are not run.
cmake -S . -B build-clang -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
  -DQUARVEL_TESTS=ON -DWERROR=ON
cmake --build build-clang
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DQUARVEL_TESTS=ON -DWERROR=ON
cmake --build build-test
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build-test --output-on-failure -j "$jobs"
