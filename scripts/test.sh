#!/bin/sh
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, the
# thread-count tests under ThreadSanitizer, then the Windows program and its tests under Wine.
# Before that, builds the programs alone as the README's plain build does, and the programs and
# the tests once with Clang: neither compiler may find anything to warn about (-Werror throughout).
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --windows
# The plain build of the README (programs only): GCC warns about some faults only when it optimises.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DWERROR=ON
cmake --build build-release
# Clang builds without optimisation or debug information, for speed; its tests are not run.
cmake -S . -B build-clang -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG= -DCMAKE_CXX_FLAGS_DEBUG= \
  -DQUARVEL_TESTS=ON -DWERROR=ON
cmake --build build-clang
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON -DQUARVEL_TESTS=ON -DWERROR=ON
cmake --build build-test
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build-test --output-on-failure -j "$jobs"
# The thread-count tests once more under ThreadSanitizer: only they, as the build is slow to run.
# A race it finds ends the test with a failing exit status.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSANITIZE_THREADS=ON -DQUARVEL_TESTS=ON -DWERROR=ON
cmake --build build-tsan --target threads_test
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" ./build-tsan/tests/threads_test
# The Windows build (quarvel.exe, mingw-w64) and its suite under Wine, in an X display of its own;
# quarvel.exe is compared with the quarvel of the plain build above.
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release -DWERROR=ON \
  -DQUARVEL_TESTS=ON -DLINUX_QUARVEL="$PWD/build-release/encoder/quarvel"
# morvix.dll and tovel.exe are compared with libmorvix.so and tovel of the plain build.
cmake -S . -B build-win -DLINUX_TOVEL="$PWD/build-release/player/tovel" -DLINUX_MORVIX="$PWD/build-release/capture/libmorvix.so"
cmake --build build-win
xvfb-run -a -s "-screen 0 640x480x24" ctest --test-dir build-win --output-on-failure -j "$jobs"
