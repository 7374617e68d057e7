// The old method's byte kernels, every set the build has (the plain loop, and
// the SSE2 vectors where the target has them), against a literal model of the
// mask: every value from 0 to 255 (the signed-byte edges 127 and 128 among
// them), rows that match everywhere, nowhere and in patterns, at every start
// that is not 16-byte aligned, in buffers that end where the last read does
// (so that a read past them is AddressSanitizer's to see). Every set matching
// the model is what makes them interchangeable.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "coders/byte_match_kernels.h"
#include "kernel_sets_test_kit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A kernel set as a type for the typed tests: each kernel forwarded to the
// namespace that holds it.
#define KERNEL_SET(type, set)           \
  struct type {                         \
    using TByteProbe = set::TByteProbe; \
    KERNEL_OF_SET(set, byte_probe);     \
    KERNEL_OF_SET(set, matching_bytes); \
  }

KERNEL_SET_TYPES(KERNEL_SET);
#undef KERNEL_SET

template <typename T>
class ByteMatchKernels : public testing::Test {};
TYPED_TEST_SUITE(ByteMatchKernels, KernelSets, KernelSetNames);

using kernel_test_kit::random_byte;
using kernel_test_kit::random_bytes;

// Bit d set exactly when byte d of the 16 equals value; nothing above bit 15.
std::uint32_t model_mask(const std::uint8_t* bytes, std::uint8_t value) {
  std::uint32_t mask = 0;
  for (std::uint32_t d = 0; d < 16; ++d)
    if (bytes[d] == value) mask += std::uint32_t{1} << d;
  return mask;
}

// 16 bytes that start `start` bytes into a buffer and end with it; the bytes
// before are the complement of the value, so that a kernel reading them
// early would show.
struct Row {
  Bytes buffer;
  std::size_t start;
  std::uint8_t* bytes() { return buffer.data() + start; }
};
Row row_at(std::size_t start, std::uint8_t value) { return Row{Bytes(start + 16, static_cast<std::uint8_t>(~value)), start}; }

// Where the row's bytes equal the value.
enum class Pattern { random, all, none, alternating, first_only, last_only, halves };
constexpr Pattern every_pattern[] = {Pattern::random,      Pattern::all,       Pattern::none,  Pattern::alternating,
                                     Pattern::first_only,  Pattern::last_only, Pattern::halves};

void fill_row(Row& row, Pattern pattern, std::uint8_t value) {
  for (std::size_t d = 0; d < 16; ++d) {
    bool equal = false;
    switch (pattern) {
      case Pattern::random: equal = random_byte() % 2 == 0; break;
      case Pattern::all: equal = true; break;
      case Pattern::none: equal = false; break;
      case Pattern::alternating: equal = d % 2 == 1; break;
      case Pattern::first_only: equal = d == 0; break;
      case Pattern::last_only: equal = d == 15; break;
      case Pattern::halves: equal = d >= 8; break;
    }
    // The other bytes: random ones, and the values next to it, which only
    // the lowest or the sign bit tells apart.
    std::uint8_t other = random_byte();
    if (d % 3 == 0) other = static_cast<std::uint8_t>(value ^ 1);
    if (d % 3 == 1) other = static_cast<std::uint8_t>(value ^ 0x80);
    if (other == value) other = static_cast<std::uint8_t>(~value);
    row.bytes()[d] = equal ? value : other;
  }
}

TYPED_TEST(ByteMatchKernels, MatchingBytesEveryValueAndPattern) {
  for (int v = 0; v < 256; ++v) {
    const auto value = static_cast<std::uint8_t>(v);
    const typename TypeParam::TByteProbe probe = TypeParam::byte_probe(value);
    for (const Pattern pattern : every_pattern) {
      SCOPED_TRACE(testing::Message() << "value " << v << ", pattern " << static_cast<int>(pattern));
      Row row = row_at(static_cast<std::size_t>(v) % 16, value);
      fill_row(row, pattern, value);
      EXPECT_EQ(TypeParam::matching_bytes(row.bytes(), probe), model_mask(row.bytes(), value));
    }
  }
}

// The masks of the fixed patterns themselves, so that the model is held to
// its meaning too.
TYPED_TEST(ByteMatchKernels, MatchingBytesKnownMasks) {
  struct Case {
    Pattern pattern;
    std::uint32_t mask;
  };
  for (const Case c : {Case{Pattern::all, 0xFFFF}, Case{Pattern::none, 0}, Case{Pattern::alternating, 0xAAAA},
                       Case{Pattern::first_only, 1}, Case{Pattern::last_only, 0x8000}, Case{Pattern::halves, 0xFF00}})
    for (const std::uint8_t value : {0, 1, 127, 128, 255}) {
      SCOPED_TRACE(testing::Message() << "value " << int{value} << ", pattern " << static_cast<int>(c.pattern));
      Row row = row_at(3, value);
      fill_row(row, c.pattern, value);
      EXPECT_EQ(TypeParam::matching_bytes(row.bytes(), TypeParam::byte_probe(value)), c.mask);
    }
}

// One probe against rows at every start, as the motion filter compares its
// prepared pixels with row after row of candidates and the census its table
// in steps of 16: one buffer each, ending with the row.
TYPED_TEST(ByteMatchKernels, MatchingBytesOneProbeManyRows) {
  for (const std::uint8_t value : {0, 77, 128, 255}) {
    const typename TypeParam::TByteProbe probe = TypeParam::byte_probe(value);
    for (std::size_t start = 0; start < 32; ++start)
      for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(testing::Message() << "value " << int{value} << ", start " << start << ", round " << round);
        Row row = row_at(start, value);
        fill_row(row, Pattern::random, value);
        EXPECT_EQ(TypeParam::matching_bytes(row.bytes(), probe), model_mask(row.bytes(), value));
      }
  }
}

}  // namespace
