// The error kernels, every set the build has (the plain loops, and the SSE2
// vectors where the target has them), each against a literal model of what
// the kernel computes, on random blocks and on the edges: the largest
// components and sums, limits at and next to the exact error or bound, limits
// whose 16-fold overflows 32 bits, and buffers that end where the kernel's
// last read does (so that a read past them is AddressSanitizer's to see).
// Every set matching the model is what makes them interchangeable.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "blocks/error_kernels.h"
#include "kernel_sets_test_kit.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A kernel set as a type for the typed tests: each kernel forwarded to the
// namespace that holds it.
#define KERNEL_SET(type, set)                                                                           \
  struct type {                                                                                         \
    using TMotionSource = set::TMotionSource;                                                           \
    using TQuadrantBoundSource = set::TQuadrantBoundSource;                                             \
    KERNEL_OF_SET(set, prepare_source_pixels);                                                          \
    KERNEL_OF_SET(set, source_view_error);                                                              \
    template <std::size_t pixels>                                                                       \
    static void relabel_pixels(std::uint8_t* working, std::uint8_t x, std::uint8_t y, std::uint8_t c) { \
      set::relabel_pixels<pixels>(working, x, y, c);                                                    \
    }                                                                                                   \
    KERNEL_OF_SET(set, motion_source);                                                                  \
    KERNEL_OF_SET(set, displacement_beats);                                                             \
    KERNEL_OF_SET(set, quadrant_bound_source);                                                          \
    KERNEL_OF_SET(set, displacements_within_bound);                                                     \
  }

KERNEL_SET_TYPES(KERNEL_SET);
#undef KERNEL_SET

template <typename T>
class ErrorKernels : public testing::Test {};
TYPED_TEST_SUITE(ErrorKernels, KernelSets, KernelSetNames);

using kernel_test_kit::random_byte;
using kernel_test_kit::random_bytes;

// A picture of rows row_step bytes apart ending with the 8x8 block's last
// byte: the block's rows hold 24 bytes, the bytes between them (and the
// picture before) are filled too, so that a kernel reading them shows.
struct BlockPicture {
  Bytes bytes;
  std::size_t row_step;
  std::size_t start;
  const std::uint8_t* block() const { return bytes.data() + start; }
  std::uint8_t& at(std::size_t y, std::size_t k) { return bytes[start + y * row_step + k]; }
};

enum class Fill { random, zeros, full, alternating };

BlockPicture block_picture(Fill fill, std::size_t row_step) {
  BlockPicture p{Bytes(row_step * 7 + 24 + 5), row_step, 5};
  for (auto& b : p.bytes) b = random_byte();
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t k = 0; k < 24; ++k) {
      std::uint8_t& b = p.at(y, k);
      switch (fill) {
        case Fill::random: break;
        case Fill::zeros: b = 0; break;
        case Fill::full: b = 255; break;
        case Fill::alternating: b = (y + k / 3) % 2 ? 255 : 0; break;
      }
    }
  return p;
}

constexpr Fill every_fill[] = {Fill::random, Fill::zeros, Fill::full, Fill::alternating};
constexpr std::size_t row_steps[] = {24, 3 * 40};

TYPED_TEST(ErrorKernels, PrepareSourcePixels) {
  for (const Fill fill : every_fill)
    for (const std::size_t row_step : row_steps) {
      SCOPED_TRACE(testing::Message() << "fill " << static_cast<int>(fill) << ", row step " << row_step);
      BlockPicture p = block_picture(fill, row_step);
      std::array<TSourcePixel, 64> pixels{};
      TypeParam::prepare_source_pixels(p.block(), row_step, pixels.data());
      for (std::size_t i = 0; i < 64; ++i) {
        const int r = p.at(i / 8, 3 * (i % 8)), g = p.at(i / 8, 3 * (i % 8) + 1), b = p.at(i / 8, 3 * (i % 8) + 2);
        ASSERT_EQ(pixels[i].red, r) << i;
        ASSERT_EQ(pixels[i].green, g) << i;
        ASSERT_EQ(pixels[i].blue, b) << i;
        ASSERT_EQ(pixels[i].squares, r * r + g * g + b * b) << i;
      }
    }
}

// Palettes of four bytes a colour whose fourth byte is not zero: the
// kernels take three.
TYPED_TEST(ErrorKernels, SourceViewError) {
  enum class Colours { random, zeros, full };
  for (const Fill fill : every_fill)
    for (const Colours colours : {Colours::random, Colours::zeros, Colours::full})
      for (const std::int32_t width : {8, 40}) {
        SCOPED_TRACE(testing::Message() << "fill " << static_cast<int>(fill) << ", colours "
                                        << static_cast<int>(colours) << ", width " << width);
        const BlockPicture source = block_picture(fill, 24);
        std::array<TSourcePixel, 64> pixels{};
        for (std::size_t i = 0; i < 64; ++i) {
          const std::uint8_t* s = source.block() + 3 * i;
          pixels[i] = {s[0], s[1], s[2], s[0] * s[0] + s[1] * s[1] + s[2] * s[2]};
        }
        Bytes rgb(1024);
        for (std::size_t i = 0; i < rgb.size(); ++i)
          rgb[i] = i % 4 == 3 ? 0xA5 : colours == Colours::zeros ? 0 : colours == Colours::full ? 255 : random_byte();
        // The view's indices: random, with the first and the last entry.
        Bytes view(static_cast<std::size_t>(width) * 8);
        for (auto& v : view) v = random_byte();
        view[0] = 255;
        view[static_cast<std::size_t>(width) * 7 + 7] = 0;
        std::int32_t expected = 0;
        for (std::size_t i = 0; i < 64; ++i) {
          const std::uint8_t* c = rgb.data() + 4 * view[(i / 8) * static_cast<std::size_t>(width) + i % 8];
          const std::int32_t dr = pixels[i].red - c[0], dg = pixels[i].green - c[1], db = pixels[i].blue - c[2];
          expected += dr * dr + dg * dg + db * db;
        }
        EXPECT_EQ(TypeParam::source_view_error(pixels.data(), view.data(), width, rgb.data()), expected);
      }
}

TYPED_TEST(ErrorKernels, RelabelPixels) {
  struct Case {
    std::uint8_t x, y, c;
  };
  // Few colours, so that most pixels are hit: distinct colours, x == y, c
  // one of them, the extremes.
  for (const Case k : {Case{1, 2, 3}, Case{2, 2, 0}, Case{0, 3, 0}, Case{255, 0, 128}, Case{7, 9, 255}})
    for (int round = 0; round < 4; ++round) {
      SCOPED_TRACE(testing::Message() << int{k.x} << " " << int{k.y} << " -> " << int{k.c});
      std::array<std::uint8_t, 64> working{};
      for (auto& w : working) {
        const std::uint8_t pick = random_byte();
        w = pick % 4 == 0 ? k.x : pick % 4 == 1 ? k.y : pick % 4 == 2 ? static_cast<std::uint8_t>(pick % 8) : pick;
      }
      std::array<std::uint8_t, 64> expected = working;
      for (auto& e : expected)
        if (e == k.x || e == k.y) e = k.c;
      // Of a 4x4 block's 16 pixels the rest stays as it was.
      std::array<std::uint8_t, 64> quadrant = working;
      TypeParam::template relabel_pixels<16>(quadrant.data(), k.x, k.y, k.c);
      for (std::size_t i = 0; i < 64; ++i) ASSERT_EQ(quadrant[i], i < 16 ? expected[i] : working[i]) << i;
      TypeParam::template relabel_pixels<64>(working.data(), k.x, k.y, k.c);
      EXPECT_EQ(working, expected);
    }
}

// The error of the displaced block shown against the source, and the sums
// after every row, as the pixel loop makes them.
struct BlockError {
  std::int32_t total = 0;
  std::array<std::int32_t, 8> after_row{};
};
BlockError block_error(const BlockPicture& source, const BlockPicture& shown) {
  BlockError e;
  for (std::size_t y = 0; y < 8; ++y) {
    for (std::size_t k = 0; k < 24; ++k) {
      const std::int32_t d = source.block()[y * source.row_step + k] - shown.block()[y * shown.row_step + k];
      e.total += d * d;
    }
    e.after_row[y] = e.total;
  }
  return e;
}

// A displacement beats best exactly when its whole error is below best
// (the sums only grow, wherever a kernel gives up), and then gives that
// error: at best next to the error and to every row's partial sum, at 0 and
// at the largest int32.
TYPED_TEST(ErrorKernels, DisplacementBeats) {
  struct Pair {
    Fill source, shown;
    bool copy;  // the shown block the source's own: error 0
  };
  for (const Pair pair : {Pair{Fill::random, Fill::random, false}, Pair{Fill::full, Fill::zeros, false},
                          Pair{Fill::zeros, Fill::full, false}, Pair{Fill::alternating, Fill::random, false},
                          Pair{Fill::random, Fill::random, true}})
    for (const std::size_t row_step : row_steps) {
      SCOPED_TRACE(testing::Message() << "fills " << static_cast<int>(pair.source) << ", "
                                      << static_cast<int>(pair.shown) << (pair.copy ? ", copied" : "")
                                      << ", row step " << row_step);
      const BlockPicture source = block_picture(pair.source, row_step);
      const BlockPicture shown = pair.copy ? source : block_picture(pair.shown, row_step);
      const BlockError e = block_error(source, shown);
      std::vector<std::int32_t> bests = {0, 1, std::numeric_limits<std::int32_t>::max(), e.total, e.total + 1};
      for (const std::int32_t partial : e.after_row) bests.insert(bests.end(), {partial, partial + 1});
      const typename TypeParam::TMotionSource prepared = TypeParam::motion_source(source.block(), row_step);
      for (const std::int32_t best : bests) {
        std::int32_t error = -1;
        const bool beats = TypeParam::displacement_beats(prepared, shown.block(), row_step, best, error);
        EXPECT_EQ(beats, e.total < best) << "best " << best << ", error " << e.total;
        if (beats) {
          EXPECT_EQ(error, e.total) << "best " << best;
        }
      }
    }
}

// The row of 16 displacements' quadrant sums, 16 packed values a quadrant,
// each in a buffer of its own that ends with the last displacement's.
struct QuadrantRow {
  std::array<std::vector<std::uint64_t>, 4> sums{std::vector<std::uint64_t>(16), std::vector<std::uint64_t>(16),
                                                 std::vector<std::uint64_t>(16), std::vector<std::uint64_t>(16)};
  std::array<const std::uint64_t*, 4> pointers() const {
    return {sums[0].data(), sums[1].data(), sums[2].data(), sums[3].data()};
  }
  void set(std::size_t k, std::size_t q, const std::array<std::int32_t, 3>& rgb) {
    sums[q][k] = static_cast<std::uint64_t>(rgb[0]) | static_cast<std::uint64_t>(rgb[1]) << 16 |
                 static_cast<std::uint64_t>(rgb[2]) << 32;
  }
};

// The bound of displacement k, times 16, straight from its definition.
std::int64_t model_bound(const QuadrantRow& row, const TQuadrantSums& source, std::size_t k) {
  std::int64_t bound = 0;
  for (std::size_t q = 0; q < 4; ++q)
    for (std::size_t c = 0; c < 3; ++c) {
      const std::int64_t d = source[q][c] - static_cast<std::int64_t>((row.sums[q][k] >> (16 * c)) & 0xFFFF);
      bound += d * d;
    }
  return bound;
}

// Bit k set exactly when the bound of displacement k stays below 16 * best:
// on random sums, on the largest differences (16 * 255 in all twelve sums),
// on bounds that are multiples of 16 (best just at the bound, and one
// above), at best 0 and below, and where 16 * best passes 2^31.
TYPED_TEST(ErrorKernels, DisplacementsWithinBound) {
  constexpr std::int32_t most = 16 * 255;
  enum class Sums { random, largest_apart, multiples_of_16 };
  for (const Sums kind : {Sums::random, Sums::largest_apart, Sums::multiples_of_16, Sums::random})
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message() << "sums " << static_cast<int>(kind) << ", round " << round);
      TQuadrantSums source{};
      QuadrantRow row;
      for (std::size_t q = 0; q < 4; ++q)
        for (std::size_t c = 0; c < 3; ++c)
          source[q][c] = kind == Sums::largest_apart ? ((q + c + round) % 2 ? most : 0)
                                                     : static_cast<std::int32_t>(random_bytes()() % (most + 1));
      for (std::size_t k = 0; k < 16; ++k)
        for (std::size_t q = 0; q < 4; ++q) {
          std::array<std::int32_t, 3> shown{};
          for (std::size_t c = 0; c < 3; ++c) {
            switch (kind) {
              case Sums::random: shown[c] = static_cast<std::int32_t>(random_bytes()() % (most + 1)); break;
              case Sums::largest_apart: shown[c] = k % 3 == 0 ? source[q][c] : most - source[q][c]; break;
              case Sums::multiples_of_16: {
                // A difference of 4j in one component: the bound 16 j^2.
                const std::int32_t d = c == (k + q) % 3 && q == k % 4 ? 4 * static_cast<std::int32_t>(k) : 0;
                shown[c] = source[q][c] >= d ? source[q][c] - d : source[q][c] + d;
                break;
              }
            }
          }
          row.set(k, q, shown);
        }
      std::vector<std::int32_t> bests = {0, -1, 1, std::numeric_limits<std::int32_t>::max(), 1 << 27, (1 << 27) - 1,
                                         static_cast<std::int32_t>(random_bytes()() % (12 * most * most / 16))};
      for (std::size_t k = 0; k < 16; ++k) {
        const auto ceiling = static_cast<std::int32_t>((model_bound(row, source, k) + 15) / 16);
        bests.insert(bests.end(), {ceiling, ceiling + 1});
      }
      const typename TypeParam::TQuadrantBoundSource prepared = TypeParam::quadrant_bound_source(source);
      for (const std::int32_t best : bests) {
        std::uint32_t expected = 0;
        for (std::size_t k = 0; k < 16; ++k)
          if (model_bound(row, source, k) < 16 * static_cast<std::int64_t>(best)) expected |= 1u << k;
        EXPECT_EQ(TypeParam::displacements_within_bound(row.pointers(), prepared, best), expected) << "best " << best;
      }
    }
}

}  // namespace
