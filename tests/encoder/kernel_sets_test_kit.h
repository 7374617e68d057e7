// What the kernels' typed tests share: the kernel sets of the build as types
// (the plain set always, the SSE2 set where the compiler targets SSE2), their
// names in the test output, and the random bytes the kernels are fed.
//
// A test describes a set once, as a macro describe(type, set) that makes a
// type whose kernels forward to the set's namespace (KERNEL_OF_SET), and
// writes KERNEL_SET_TYPES(describe): PlainKernels, Sse2Kernels where the build
// has the set, and KernelSets / KernelSetNames over them for its typed suite.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>

// One kernel of a set, as a static member of the set's type.
#define KERNEL_OF_SET(set, kernel)                                       \
  static constexpr auto kernel = [](auto&&... arguments) {               \
    return set::kernel(std::forward<decltype(arguments)>(arguments)...); \
  }

#ifdef __SSE2__
#define KERNEL_TEST_SSE2_SET(describe) describe(Sse2Kernels, sse2_kernels)
#else
#define KERNEL_TEST_SSE2_SET(describe) struct Sse2Kernels  // none in this build
#endif
#define KERNEL_SET_TYPES(describe)                                             \
  describe(PlainKernels, plain_kernels);                                       \
  KERNEL_TEST_SSE2_SET(describe);                                              \
  using KernelSets = kernel_test_kit::KernelSets<PlainKernels, Sse2Kernels>;   \
  using KernelSetNames = kernel_test_kit::KernelSetNames<PlainKernels>

namespace kernel_test_kit {

#ifdef __SSE2__
template <typename TPlain, typename TSse2>
using KernelSets = testing::Types<TPlain, TSse2>;
#else
template <typename TPlain, typename TSse2>
using KernelSets = testing::Types<TPlain>;
#endif

template <typename TPlain>
struct KernelSetNames {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, TPlain> ? "Plain" : "Sse2";
  }
};

// One fixed sequence for every run, so that a failure comes back.
inline std::mt19937& random_bytes() {
  static std::mt19937 random(20270104);
  return random;
}
inline std::uint8_t random_byte() { return static_cast<std::uint8_t>(random_bytes()() & 0xFF); }

}  // namespace kernel_test_kit
