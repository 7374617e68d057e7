// What the kernels' typed tests share: the kernel sets of the build as types
// (the plain set always, the SSE2 set where the compiler targets SSE2), their
// names in the test output, and the random bytes the kernels are fed.
//
// A test describes a set once as a type whose kernels forward to the set's
// namespace (KERNEL_OF_SET), names it PlainKernels / Sse2Kernels, and takes
// KernelSets<PlainKernels, Sse2Kernels> with KernelSetNames<PlainKernels>.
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
