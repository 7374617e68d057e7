// The error kernels of the block evaluation and the motion search, in two
// sets of the same functions: plain_kernels, loops over the pixels, and
// sse2_kernels, wherever the compiler targets SSE2 (as every x86-64 and the
// Windows build do). Both sets sum exact integers, so they give the same
// results; the vectors only make them faster. The encoder calls the names
// declared at the end, which are the SSE2 set where it exists and the plain
// one otherwise (a build with CMAKE_CXX_FLAGS=-U__SSE2__ takes the plain one);
// the tests call both sets by name and compare them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// One pixel of the source frame with the sum of the squares of its components.
struct TSourcePixel {
  std::int32_t red;
  std::int32_t green;
  std::int32_t blue;
  std::int32_t squares;
};

// The red, green and blue sums of a block's quadrants (0 top left, 1 top
// right, 2 bottom left, 3 bottom right), 16 pixels each.
using TQuadrantSums = std::array<std::array<std::int32_t, 3>, 4>;

// The quadrant sums of the 8x8 source block at source_block (red-green-blue,
// row step row_step bytes).
inline TQuadrantSums source_quadrant_sums(const std::uint8_t* source_block, std::size_t row_step) {
  TQuadrantSums sums{};
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x)
      for (std::size_t k = 0; k < 3; ++k) sums[(y / 4) * 2 + x / 4][k] += source_block[y * row_step + 3 * x + k];
  return sums;
}

// The motion search's lower bound of a displacement's error, times 16: per
// quadrant and component, the squared differences of 16 pixels add up to at
// least the square of their summed difference over 16. shown(q) gives the
// sums of quadrant q as the displacement shows it, 16 bits each, red lowest.
template <typename TShown>
inline std::int64_t quadrant_bound(const TQuadrantSums& source_sums, TShown shown) {
  std::int64_t bound = 0;
  for (std::size_t q = 0; q < 4; ++q) {
    const std::uint64_t sums = shown(q);
    for (std::size_t k = 0; k < 3; ++k) {
      const std::int64_t d = source_sums[q][k] - static_cast<std::int64_t>((sums >> (16 * k)) & 0xFFFFu);
      bound += d * d;
    }
  }
  return bound;
}

namespace plain_kernels {

// The 8x8 source block at source_block (red-green-blue, row step row_step
// bytes) into pixels, 64 of them in raster order.
inline void prepare_source_pixels(const std::uint8_t* source_block, std::size_t row_step, TSourcePixel* pixels) {
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < 8; ++x) {
      TSourcePixel& pixel = pixels[8 * y + x];
      pixel.red = source[3 * x];
      pixel.green = source[3 * x + 1];
      pixel.blue = source[3 * x + 2];
      pixel.squares = pixel.red * pixel.red + pixel.green * pixel.green + pixel.blue * pixel.blue;
    }
  }
}

// The squared error of the 8x8 prepared source_pixels against a view block
// (palette indices, row step width) drawn in the colours rgb (four bytes each).
inline std::int32_t source_view_error(const TSourcePixel* source_pixels, const std::uint8_t* view_block,
                                      std::int32_t width, const std::uint8_t* rgb) {
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width;
    for (std::int32_t x = 0; x < 8; ++x) {
      const TSourcePixel& s = source_pixels[8 * y + x];
      const std::uint8_t* colour = rgb + 4 * view[x];
      const std::int32_t dr = s.red - colour[0];
      const std::int32_t dg = s.green - colour[1];
      const std::int32_t db = s.blue - colour[2];
      sum += dr * dr + dg * dg + db * db;
    }
  }
  return sum;
}

// The working block's pixels of colours x and y take colour c (pixels a
// multiple of 16).
template <std::size_t pixels>
inline void relabel_pixels(std::uint8_t* working, std::uint8_t x, std::uint8_t y, std::uint8_t c) {
  for (std::size_t i = 0; i < pixels; ++i)
    if (working[i] == x || working[i] == y) working[i] = c;
}

// The motion search's kernels: the source block prepared once for all
// displacements, and the error of one displacement against it; the source
// quadrants' sums prepared once, and the bounds of a row's 16 displacements.

// The source block itself (red-green-blue, the row step of the picture).
using TMotionSource = const std::uint8_t*;
inline TMotionSource motion_source(const std::uint8_t* source_block, std::size_t) { return source_block; }

// Whether the displacement whose block starts at rgb_block (row step
// row_step) has an error below best, and then that error; sums row by row
// and gives up once the sum reaches best.
inline bool displacement_beats(TMotionSource source_block, const std::uint8_t* rgb_block, std::size_t row_step,
                               std::int32_t best, std::int32_t& error) {
  std::int32_t sum = 0;
  for (std::size_t y = 0; y < 8; ++y) {
    const std::uint8_t* s = source_block + y * row_step;
    const std::uint8_t* t = rgb_block + y * row_step;
    for (std::size_t k = 0; k < 24; ++k) {
      const std::int32_t d = static_cast<std::int32_t>(s[k]) - t[k];
      sum += d * d;
    }
    if (sum >= best) return false;
  }
  error = sum;
  return true;
}

// The source quadrants' sums as they are.
using TQuadrantBoundSource = TQuadrantSums;
inline TQuadrantBoundSource quadrant_bound_source(const TQuadrantSums& source_sums) { return source_sums; }

// Which of the 16 displacements of a row may beat best: bit k is set unless
// the bound of the k-th (quadrant_bound) reaches 16 * best. quadrants[q]
// points at the sums of quadrant q of the first displacement (the next ones
// follow).
inline std::uint32_t displacements_within_bound(const std::array<const std::uint64_t*, 4>& quadrants,
                                                const TQuadrantBoundSource& source_sums, std::int32_t best) {
  const std::int64_t threshold = 16 * static_cast<std::int64_t>(best);
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 16; ++k)
    if (quadrant_bound(source_sums, [&](std::size_t q) { return quadrants[q][k]; }) < threshold) bits |= 1u << k;
  return bits;
}

}  // namespace plain_kernels

#ifdef __SSE2__
namespace sse2_kernels {

// A pixel at a time as one vector: its three bytes (four read, the last
// pixel's from one byte earlier, so that nothing past the row is read)
// widened to 32-bit lanes, the squares' sum by madd into the fourth.
inline void prepare_source_pixels(const std::uint8_t* source_block, std::size_t row_step, TSourcePixel* pixels) {
  const __m128i zero = _mm_setzero_si128();
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    TSourcePixel* const out = pixels + 8 * y;
    for (std::int32_t x = 0; x < 8; ++x) {
      std::uint32_t bytes;
      if (x < 7) {
        std::memcpy(&bytes, source + 3 * x, 4);
      } else {
        std::memcpy(&bytes, source + 3 * x - 1, 4);
        bytes >>= 8;
      }
      const __m128i components = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<std::int32_t>(bytes & 0xFFFFFFu)), zero);
      const __m128i products = _mm_madd_epi16(components, components);  // red^2 + green^2, blue^2
      const __m128i squares = _mm_add_epi32(products, _mm_shuffle_epi32(products, _MM_SHUFFLE(1, 1, 1, 1)));
      const __m128i pixel = _mm_or_si128(_mm_unpacklo_epi16(components, zero), _mm_slli_si128(squares, 12));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), pixel);
    }
  }
}

// Two pixels at a time as 16-bit lanes (red, green, blue, then a lane that
// is masked off): the source pixels packed from their 32-bit form, the
// palette colours from their four bytes; madd squares and adds pairs.
// Exact integers either way, so the sum is the scalar loop's.
inline std::int32_t source_view_error(const TSourcePixel* source_pixels, const std::uint8_t* view_block,
                                      std::int32_t width, const std::uint8_t* rgb) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  __m128i sum = zero;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width;
    const TSourcePixel* source = source_pixels + 8 * y;
    for (std::int32_t x = 0; x < 8; x += 2) {
      const __m128i s = _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x)),
                                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x + 1)));
      std::int32_t c0;
      std::int32_t c1;
      std::memcpy(&c0, rgb + 4 * view[x], 4);
      std::memcpy(&c1, rgb + 4 * view[x + 1], 4);
      const __m128i c = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(c0), _mm_cvtsi32_si128(c1)), zero);
      const __m128i d = _mm_and_si128(_mm_sub_epi16(s, c), colour_lanes);
      sum = _mm_add_epi32(sum, _mm_madd_epi16(d, d));
    }
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
  return _mm_cvtsi128_si32(sum);
}

// A vector of 16 pixels at a time.
template <std::size_t pixels>
inline void relabel_pixels(std::uint8_t* working, std::uint8_t x, std::uint8_t y, std::uint8_t c) {
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  const __m128i vy = _mm_set1_epi8(static_cast<char>(y));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  for (std::size_t i = 0; i < pixels; i += 16) {
    __m128i* const at = reinterpret_cast<__m128i*>(working + i);
    const __m128i w = _mm_loadu_si128(at);
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, vx), _mm_cmpeq_epi8(w, vy));
    _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(hit, w), _mm_and_si128(hit, vc)));
  }
}

// The source block as 16-bit lanes, made once for all displacements: for
// each pair of rows the first 16 bytes of either row in two vectors each,
// and the last 8 bytes of both rows together in two.
struct TMotionSource {
  __m128i lanes[24];
};

// Two rows of 24 bytes (8 pixels) as six vectors of 16-bit lanes: the first 16
// bytes of either row in two each, the last 8 bytes of both rows in two.
inline void widen_row_pair(const std::uint8_t* first, const std::uint8_t* second, __m128i* lanes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second));
  const __m128i tails = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + 16)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + 16)));
  lanes[0] = _mm_unpacklo_epi8(a, zero);
  lanes[1] = _mm_unpackhi_epi8(a, zero);
  lanes[2] = _mm_unpacklo_epi8(b, zero);
  lanes[3] = _mm_unpackhi_epi8(b, zero);
  lanes[4] = _mm_unpacklo_epi8(tails, zero);
  lanes[5] = _mm_unpackhi_epi8(tails, zero);
}

inline TMotionSource motion_source(const std::uint8_t* source_block, std::size_t row_step) {
  TMotionSource prepared;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t* first = source_block + 2 * k * row_step;
    widen_row_pair(first, first + row_step, &prepared.lanes[6 * k]);
  }
  return prepared;
}

// Sums two rows at a time and gives up once the sum reaches best. In 16-bit
// lanes, madd squaring and adding pairs into 32-bit lanes: exact integers,
// so the sums are those of the pixel-by-pixel loop. The plain version gives
// up row by row, rgb_block_error pixel by pixel; all answer "beats best" for
// exactly the same displacements (the partial sums only grow) and give the
// same sum for those.
inline bool displacement_beats(const TMotionSource& source, const std::uint8_t* rgb_block, std::size_t row_step,
                               std::int32_t best, std::int32_t& error) {
  __m128i sum = _mm_setzero_si128();
  for (std::size_t k = 0; k < 4; ++k) {
    const std::uint8_t* first = rgb_block + 2 * k * row_step;
    __m128i shown[6];
    widen_row_pair(first, first + row_step, shown);
    const __m128i* lanes = &source.lanes[6 * k];
    const __m128i d0 = _mm_sub_epi16(lanes[0], shown[0]);
    const __m128i d1 = _mm_sub_epi16(lanes[1], shown[1]);
    const __m128i d2 = _mm_sub_epi16(lanes[2], shown[2]);
    const __m128i d3 = _mm_sub_epi16(lanes[3], shown[3]);
    const __m128i d4 = _mm_sub_epi16(lanes[4], shown[4]);
    const __m128i d5 = _mm_sub_epi16(lanes[5], shown[5]);
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(d0, d0), _mm_madd_epi16(d1, d1)),
                                           _mm_add_epi32(_mm_madd_epi16(d2, d2), _mm_madd_epi16(d3, d3))));
    sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(d4, d4), _mm_madd_epi16(d5, d5)));
    if (k % 2 == 0) continue;  // the sum looked at every four rows: fewer mispredicted exits
    __m128i total = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    total = _mm_add_epi32(total, _mm_shuffle_epi32(total, _MM_SHUFFLE(2, 3, 0, 1)));
    const std::int32_t partial = _mm_cvtsi128_si32(total);
    if (partial >= best) return false;
    error = partial;
  }
  return true;
}

// The source quadrants' red, green and blue sums, twice, in 16-bit lanes.
struct TQuadrantBoundSource {
  __m128i lanes[4];
};
inline TQuadrantBoundSource quadrant_bound_source(const TQuadrantSums& source_sums) {
  TQuadrantBoundSource sums;
  for (std::size_t q = 0; q < 4; ++q) {
    const auto lane = [&](std::size_t k) { return static_cast<std::int16_t>(source_sums[q][k]); };
    sums.lanes[q] = _mm_set_epi16(0, lane(2), lane(1), lane(0), 0, lane(2), lane(1), lane(0));
  }
  return sums;
}

// Four displacements at a time: sums[q] holds the source quadrant's red,
// green, blue sums and a zero, twice, in 16-bit lanes, against the packed
// sums of two displacements (their top 16 bits are zero); every sum and
// difference fits (at most 16 * 255). The bound, twelve squared
// differences, stays below 2^31, and so does the threshold, 16 * best or the
// largest int32 where that is more.
inline std::uint32_t displacements_within_bound(const std::array<const std::uint64_t*, 4>& quadrants,
                                                const TQuadrantBoundSource& source_sums, std::int32_t best) {
  const std::int64_t limit16 = 16 * static_cast<std::int64_t>(best);
  const __m128i threshold =
      _mm_set1_epi32(static_cast<std::int32_t>(std::min<std::int64_t>(limit16, std::numeric_limits<std::int32_t>::max())));
  const __m128i (&sums)[4] = source_sums.lanes;
  std::uint32_t bits = 0;
  for (std::size_t k = 0; k < 16; k += 4) {
    __m128i a = _mm_setzero_si128();  // red^2 + green^2 and blue^2 of displacements k, k + 1
    __m128i b = _mm_setzero_si128();  // the same of k + 2, k + 3
    for (std::size_t q = 0; q < 4; ++q) {
      const __m128i first = _mm_sub_epi16(sums[q], _mm_loadu_si128(reinterpret_cast<const __m128i*>(quadrants[q] + k)));
      const __m128i second =
          _mm_sub_epi16(sums[q], _mm_loadu_si128(reinterpret_cast<const __m128i*>(quadrants[q] + k + 2)));
      a = _mm_add_epi32(a, _mm_madd_epi16(first, first));
      b = _mm_add_epi32(b, _mm_madd_epi16(second, second));
    }
    const __m128 pa = _mm_castsi128_ps(a);
    const __m128 pb = _mm_castsi128_ps(b);
    const __m128i bound = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(2, 0, 2, 0))),
                                        _mm_castps_si128(_mm_shuffle_ps(pa, pb, _MM_SHUFFLE(3, 1, 3, 1))));
    bits |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(threshold, bound)))) << k;
  }
  return bits;
}

}  // namespace sse2_kernels

namespace target_kernels = sse2_kernels;
#else
namespace target_kernels = plain_kernels;
#endif

// The kernels the encoder runs: the fastest set the target has.
using target_kernels::displacement_beats;
using target_kernels::displacements_within_bound;
using target_kernels::motion_source;
using target_kernels::prepare_source_pixels;
using target_kernels::quadrant_bound_source;
using target_kernels::relabel_pixels;
using target_kernels::source_view_error;
using target_kernels::TMotionSource;
using target_kernels::TQuadrantBoundSource;
