#include "frame_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "exact_mapping.h"
#include "palette.h"
#include "pixel_mapping.h"

namespace {

// Squared red-green-blue difference of a source pixel and a palette colour.
inline std::int32_t pixel_error(const std::uint8_t* source, const std::uint8_t* colour) {
  const std::int32_t dr = static_cast<std::int32_t>(source[0]) - colour[0];
  const std::int32_t dg = static_cast<std::int32_t>(source[1]) - colour[1];
  const std::int32_t db = static_cast<std::int32_t>(source[2]) - colour[2];
  return dr * dr + dg * dg + db * db;
}

// The nearest-colour cache of the mapping is addressed by cells of
// (red div 4, green div 4, blue div 8).
constexpr std::int32_t cache_cells = 64 * 64 * 32;
inline std::size_t cache_cell(std::int32_t red, std::int32_t green, std::int32_t blue) {
  return static_cast<std::size_t>((red >> 2) * 2048 + (green >> 2) * 32 + (blue >> 3));
}

}  // namespace

TFrameEncoder::TFrameEncoder(TFrameViews& views, std::ostream& console)
    : views_(views), console_(console), colour_distance_(256 * 256, 0) {}

void TFrameEncoder::share_palette_tables(const TFrameEncoder& from) {
  width_ = from.width_;
  for (auto& group : groups_) group = TColourGroup{};
  active_count_ = 0;
  colour_distance_ = from.colour_distance_;
  nearest_cache_ = from.nearest_cache_;
  exact_ = from.exact_;
}

void TFrameEncoder::setup_palette_tables(TPalette& palette, std::int32_t width) {
  width_ = width;
  for (auto& group : groups_) group = TColourGroup{};
  active_count_ = 0;

  views_.palette_rgb.fill(0);
  palette_get(palette, views_.palette_rgb.data());

  const std::uint8_t* rgb = views_.palette_rgb.data();
  for (std::int32_t i = 0; i < 256; ++i) {
    for (std::int32_t j = 0; j < 256; ++j) {
      const std::int32_t dr = rgb[4 * i] - rgb[4 * j];
      const std::int32_t dg = rgb[4 * i + 1] - rgb[4 * j + 1];
      const std::int32_t db = rgb[4 * i + 2] - rgb[4 * j + 2];
      colour_distance_[static_cast<std::size_t>(i) * 256 + j] = dr * dr + dg * dg + db * db;
    }
  }

  // The mapping answers per cell of its colour cube, so mapping one colour of
  // every cell once gives the answer for every colour the merging can ask
  // for. The look-ups of the block loop then read a plain table, never the
  // palette's lazily filled cache.
  std::vector<std::uint8_t> cell_colours(static_cast<std::size_t>(cache_cells) * 3);
  for (std::int32_t c0 = 0; c0 < 64; ++c0) {
    for (std::int32_t c1 = 0; c1 < 64; ++c1) {
      for (std::int32_t c2 = 0; c2 < 32; ++c2) {
        std::uint8_t* pixel = &cell_colours[cache_cell(c0 * 4, c1 * 4, c2 * 8) * 3];
        pixel[0] = static_cast<std::uint8_t>(c0 * 4);
        pixel[1] = static_cast<std::uint8_t>(c1 * 4);
        pixel[2] = static_cast<std::uint8_t>(c2 * 8);
      }
    }
  }
  // A refined palette maps every colour exactly, so the merging asks the same
  // table; complete (at once, before the cells above are mapped), so that the
  // workers' mappings and look-ups only read it.
  exact_ = palette.refined ? palette_exact_nearest(palette) : nullptr;
  if (exact_) exact_->complete();
  nearest_cache_.assign(static_cast<std::size_t>(cache_cells), 0);
  palette_map(palette, cell_colours.data(), nearest_cache_.data(), cache_cells, 1);
}

void TFrameEncoder::set_block_size(std::int32_t edge) { edge_ = edge == 4 ? 4 : 8; }

std::uint8_t TFrameEncoder::nearest_index(std::int32_t red, std::int32_t green, std::int32_t blue) const {
  if (exact_) return exact_->nearest(static_cast<std::uint32_t>(red), static_cast<std::uint32_t>(green),
                                     static_cast<std::uint32_t>(blue));
  return nearest_cache_[cache_cell(red, green, blue)];
}

// ---------------------------------------------------------------------------
// Error measures

std::int32_t TFrameEncoder::block_error(const std::uint8_t* source_block, const std::uint8_t* indices) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, rgb + 4 * indices[x]);
    indices += edge_;
  }
  return sum;
}

std::int32_t TFrameEncoder::frame_block_error(const std::uint8_t* source_block, const std::uint8_t* view_block) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width_;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, rgb + 4 * view[x]);
  }
  return sum;
}

std::int32_t TFrameEncoder::solid_error(const std::uint8_t* source_block, std::uint8_t index) const {
  const std::uint8_t* colour = views_.palette_rgb.data() + 4 * index;
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < edge_; ++x) sum += pixel_error(source + 3 * x, colour);
  }
  return sum;
}

std::int32_t TFrameEncoder::rgb_block_error(const std::uint8_t* source_block, const std::uint8_t* rgb_block,
                                            std::int32_t limit) const {
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    const std::uint8_t* colours = rgb_block + y * row_step;
    for (std::int32_t x = 0; x < 8; ++x) {
      const std::int32_t dr = static_cast<std::int32_t>(source[3 * x]) - colours[3 * x];
      const std::int32_t dg = static_cast<std::int32_t>(source[3 * x + 1]) - colours[3 * x + 1];
      const std::int32_t db = static_cast<std::int32_t>(source[3 * x + 2]) - colours[3 * x + 2];
      sum += dr * dr + dg * dg + db * db;
      if (sum >= limit) return sum;
    }
  }
  return sum;
}

double TFrameEncoder::frame_energy(const std::uint8_t* frame) const {
  // Every partial sum is an integer far below 2^53, so summing in 64-bit
  // integers gives exactly the double the byte-by-byte sum would.
  const std::size_t bytes = static_cast<std::size_t>(views_.grid.view_bytes()) * 3;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < bytes; ++i) sum += static_cast<std::uint32_t>(frame[i]) * frame[i];
  return static_cast<double>(sum);
}

// ---------------------------------------------------------------------------
// Colour groups and the active colour list

inline void TFrameEncoder::add_to_group(TColourGroup& into, const TColourGroup& from) {
  into.red_sum += from.red_sum;
  into.green_sum += from.green_sum;
  into.blue_sum += from.blue_sum;
  into.source_red += from.source_red;
  into.source_green += from.source_green;
  into.source_blue += from.source_blue;
  into.source_squares += from.source_squares;
  into.count += from.count;
}

namespace {
// Larger than any colour distance (3 x 255^2): a row without later positions.
constexpr std::int32_t no_partner_distance = 16777216;
// A row's key: its smallest distance * 64 + the first position that has it,
// so that the smaller key is the earlier of equal distances.
constexpr std::int32_t row_key(std::int32_t distance, std::int32_t partner) { return distance * 64 + partner; }
constexpr std::int32_t no_partner_key = row_key(no_partner_distance, 63);
}  // namespace

void TFrameEncoder::recompute_row(std::int32_t i) {
  const std::int32_t* distances = &colour_distance_[static_cast<std::size_t>(active_[static_cast<std::size_t>(i)]) * 256];
  std::int32_t best = no_partner_key;
  for (std::int32_t j = i + 1; j < active_count_; ++j)
    best = std::min(best, row_key(distances[active_[static_cast<std::size_t>(j)]], j));
  row_key_[static_cast<std::size_t>(i)] = best;
}

// Removing an entry moves the last entry of the list into its place.
void TFrameEncoder::remove_from_list(std::uint8_t colour) {
  const std::int32_t s = groups_[colour].slot;
  const std::int32_t t = active_count_ - 1;
  const std::uint8_t last = active_[static_cast<std::size_t>(t)];
  active_[static_cast<std::size_t>(s)] = last;
  groups_[last].slot = static_cast<std::uint8_t>(s);
  --active_count_;
  if (!rows_kept_) return;

  // Rows before s: they lose the removed colour, and the last colour moves
  // from position t to s, which can only make it the first of equal minima.
  if (s == t) {
    for (std::int32_t i = 0; i < s; ++i)
      if ((row_key_[static_cast<std::size_t>(i)] & 63) == s) recompute_row(i);
    return;
  }
  const std::int32_t* last_row = &colour_distance_[static_cast<std::size_t>(last) * 256];
  for (std::int32_t i = 0; i < s; ++i) {
    std::int32_t& key = row_key_[static_cast<std::size_t>(i)];
    const std::int32_t partner = key & 63;
    if (partner == s) {
      recompute_row(i);
    } else if (partner == t) {
      key = key - t + s;
    } else {
      // Equal to the row minimum at an earlier position: the moved colour
      // becomes the partner (min keeps the key when it is not).
      key = std::min(key, row_key(last_row[active_[static_cast<std::size_t>(i)]], s));
    }
  }
  // The moved colour's own row, and rows between s and t, which lose it.
  recompute_row(s);
  for (std::int32_t i = s + 1; i < t; ++i)
    if ((row_key_[static_cast<std::size_t>(i)] & 63) == t) recompute_row(i);
}

// A new last entry only wins a row with a strictly smaller distance.
void TFrameEncoder::append_to_list(std::uint8_t colour) {
  const std::int32_t n = active_count_;
  groups_[colour].slot = static_cast<std::uint8_t>(n);
  active_[static_cast<std::size_t>(n)] = colour;
  ++active_count_;
  if (!rows_kept_) return;
  row_key_[static_cast<std::size_t>(n)] = no_partner_key;
  const std::int32_t* distances = &colour_distance_[static_cast<std::size_t>(colour) * 256];
  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t& key = row_key_[static_cast<std::size_t>(i)];
    key = std::min(key, row_key(distances[active_[static_cast<std::size_t>(i)]], n));
  }
}

inline void TFrameEncoder::clear_group(std::uint8_t colour) {
  TColourGroup& group = groups_[colour];
  group.red_sum = group.green_sum = group.blue_sum = group.count = 0;
  group.source_red = group.source_green = group.source_blue = group.source_squares = 0;
  group.slot = 0;
}

// Sum over the pixels of (s - c)^2 per component = sum s^2 - 2 c sum s + n c^2:
// the same integer the pixel-by-pixel sum gives.
inline std::int32_t TFrameEncoder::group_error(const TColourGroup& group, std::uint8_t c) const {
  const std::uint8_t* colour = views_.palette_rgb.data() + 4 * c;
  const std::int32_t r = colour[0];
  const std::int32_t g = colour[1];
  const std::int32_t b = colour[2];
  return group.source_squares - 2 * (r * group.source_red + g * group.source_green + b * group.source_blue) +
         group.count * (r * r + g * g + b * b);
}

inline std::int32_t TFrameEncoder::active_groups_error() const {
  std::int32_t sum = 0;
  for (std::int32_t i = 0; i < active_count_; ++i) {
    const std::uint8_t c = active_[static_cast<std::size_t>(i)];
    sum += group_error(groups_[c], c);
  }
  return sum;
}

namespace {
// ceil(2^32 / n) for the pixel counts of a group, 1 .. 64.
struct TCountReciprocals {
  std::array<std::uint64_t, 65> of{};
  constexpr TCountReciprocals() {
    for (std::uint64_t n = 1; n <= 64; ++n) of[n] = ((std::uint64_t{1} << 32) + n - 1) / n;
  }
};
constexpr TCountReciprocals count_reciprocals;
}  // namespace

inline std::uint8_t TFrameEncoder::mean_colour_index(const TColourGroup& group) const {
  // With the exact mapping, the colour nearest the mean of the source pixels
  // is the palette colour that draws the group with the least error.
  if (exact_) {
    const std::int32_t half = group.count / 2;
    return nearest_index((group.source_red + half) / group.count, (group.source_green + half) / group.count,
                         (group.source_blue + half) / group.count);
  }
  // The plain mapping's table, read here directly, and the divisions as
  // multiplications: for sums below 2^14 (64 pixels of 255) and counts up to
  // 64, sum * ceil(2^32 / count) / 2^32 lies less than 2^-18 above
  // sum / count, whose fraction is at most 63/64, so its floor is the
  // quotient.
  const std::uint64_t reciprocal = count_reciprocals.of[static_cast<std::size_t>(group.count)];
  auto quotient = [reciprocal](std::int32_t sum) {
    return static_cast<std::int32_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(sum)) * reciprocal) >> 32);
  };
  return nearest_cache_[cache_cell(quotient(group.red_sum), quotient(group.green_sum), quotient(group.blue_sum))];
}

// ---------------------------------------------------------------------------
// approximate_block: census, then merging of the closest colours

void TFrameEncoder::prepare_block_source(const std::uint8_t* source_block) {
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
#ifdef __SSE2__
  // A pixel at a time as one vector: its three bytes (four read, the last
  // pixel's from one byte earlier, so that nothing past the row is read)
  // widened to 32-bit lanes, the squares' sum by madd into the fourth.
  const __m128i zero = _mm_setzero_si128();
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    TSourcePixel* const out = block_source_.data() + 8 * y;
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
#else
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < 8; ++x) {
      TSourcePixel& pixel = block_source_[static_cast<std::size_t>(8 * y + x)];
      pixel.red = source[3 * x];
      pixel.green = source[3 * x + 1];
      pixel.blue = source[3 * x + 2];
      pixel.squares = pixel.red * pixel.red + pixel.green * pixel.green + pixel.blue * pixel.blue;
    }
  }
#endif
}

std::int32_t TFrameEncoder::prepared_view_error(const std::uint8_t* view_block) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
#ifdef __SSE2__
  // Two pixels at a time as 16-bit lanes (red, green, blue, then a lane that
  // is masked off): the source pixels packed from their 32-bit form, the
  // palette colours from their four bytes; madd squares and adds pairs.
  // Exact integers either way, so the sum is the scalar loop's.
  const __m128i zero = _mm_setzero_si128();
  const __m128i colour_lanes = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  __m128i sum = zero;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width_;
    const TSourcePixel* source = block_source_.data() + 8 * y;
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
#else
  std::int32_t sum = 0;
  for (std::int32_t y = 0; y < 8; ++y) {
    const std::uint8_t* view = view_block + static_cast<std::size_t>(y) * width_;
    for (std::int32_t x = 0; x < 8; ++x) {
      const TSourcePixel& s = block_source_[static_cast<std::size_t>(8 * y + x)];
      const std::uint8_t* colour = rgb + 4 * view[x];
      const std::int32_t dr = s.red - colour[0];
      const std::int32_t dg = s.green - colour[1];
      const std::int32_t db = s.blue - colour[2];
      sum += dr * dr + dg * dg + db * db;
    }
  }
  return sum;
#endif
}

void TFrameEncoder::approximate_block(const std::uint8_t* source_block, const std::uint8_t* view_block,
                                      unsigned options, TBlockApprox& result) {
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  for (std::int32_t y = 0; y < edge_; ++y) {
    const std::uint8_t* source = source_block + y * row_step;
    for (std::int32_t x = 0; x < edge_; ++x) {
      TSourcePixel& pixel = scratch_source_[static_cast<std::size_t>(edge_ * y + x)];
      pixel.red = source[3 * x];
      pixel.green = source[3 * x + 1];
      pixel.blue = source[3 * x + 2];
      pixel.squares = pixel.red * pixel.red + pixel.green * pixel.green + pixel.blue * pixel.blue;
    }
  }
  approximate(scratch_source_.data(), edge_, view_block, options, result);
}

void TFrameEncoder::approximate(const TSourcePixel* source_pixels, std::int32_t stride, const std::uint8_t* view_block,
                                unsigned options, TBlockApprox& result) {
  if (edge_ == 4)
    approximate_edge<4>(source_pixels, stride, view_block, options, result);
  else
    approximate_edge<8>(source_pixels, stride, view_block, options, result);
}

// The census: every pixel of the view block joins the group of its
// index (the groups are all zero here), the indices enter the active list in
// order of first appearance, and working becomes a contiguous copy of the
// block. The groups also sum the source pixels, for the errors below.
template <int Edge>
inline void TFrameEncoder::take_census(const TSourcePixel* source_pixels, std::int32_t stride,
                                const std::uint8_t* view_block) {
  constexpr std::int32_t edge = Edge;
  const std::size_t width = static_cast<std::size_t>(width_);
  // Counters in locals: the byte stores below could alias the members, which
  // would otherwise be reloaded and stored back for every pixel.
  std::int32_t active_count = 0;
  std::uint8_t* const active = active_.data();
  std::uint8_t* const working = working_.data();
  for (std::int32_t y = 0, p = 0; y < edge; ++y) {
    const std::uint8_t* row = view_block + static_cast<std::size_t>(y) * width;
    const TSourcePixel* source = source_pixels + y * stride;
#pragma GCC unroll 8
    for (std::int32_t x = 0; x < edge; ++x, ++p) {
      const std::uint8_t c = row[x];
      TColourGroup& group = groups_[c];
      group.source_red += source[x].red;
      group.source_green += source[x].green;
      group.source_blue += source[x].blue;
      group.source_squares += source[x].squares;
      if (group.count == 0) {
        group.slot = static_cast<std::uint8_t>(active_count);
        active[active_count++] = c;
      }
      ++group.count;
      working[p] = c;
    }
  }
  active_count_ = active_count;
  finish_census();
}

// The census of the 8x8 view block and, on the way, those of its four 4x4
// quadrants, which are kept for later (quadrant_census). The pixels of a
// quadrant come in the order of its own raster, so a colour enters its
// quadrant's list where a census of the quadrant alone would list it; and
// the first pixel of a colour in the block is its first in its quadrant,
// where the colour enters the block's list. A quadrant's sums go to its own
// groups, the block's groups add them up.
inline void TFrameEncoder::take_block_census(const std::uint8_t* view_block) {
  const std::size_t width = static_cast<std::size_t>(width_);
  std::int32_t active_count = 0;  // locals: the stores below could alias the members
  std::array<std::int32_t, 4> quadrant_count{};
  std::uint8_t* const active = active_.data();
  std::uint8_t* const working = working_.data();
  for (std::size_t y = 0; y < 8; ++y) std::memcpy(working + 8 * y, view_block + y * width, 8);
  for (std::size_t y = 0; y < 8; ++y) {
    const std::uint8_t* row = working + 8 * y;
    const TSourcePixel* source = block_source_.data() + 8 * y;
    const std::size_t top = y < 4 ? 0 : 2;
#pragma GCC unroll 8
    for (std::size_t x = 0; x < 8; ++x) {
      const std::size_t q = top + (x < 4 ? 0 : 1);
      const std::uint8_t c = row[x];
      TQuadrantGroup& group = quadrant_groups_[q][c];
      group.source_red += source[x].red;
      group.source_green += source[x].green;
      group.source_blue += source[x].blue;
      group.source_squares += source[x].squares;
      if (group.count == 0) {
        quadrant_active_[q][static_cast<std::size_t>(quadrant_count[q]++)] = c;
        TColourGroup& block_group = groups_[c];
        if (block_group.count == 0) {
          block_group.count = 1;  // listed; the true count follows below
          block_group.slot = static_cast<std::uint8_t>(active_count);
          active[active_count++] = c;
        }
      }
      ++group.count;
    }
  }
  for (std::int32_t i = 0; i < active_count; ++i) {
    const std::uint8_t c = active[i];
    TColourGroup& group = groups_[c];
    group.count = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      const TQuadrantGroup& part = quadrant_groups_[q][c];
      group.source_red += part.source_red;
      group.source_green += part.source_green;
      group.source_blue += part.source_blue;
      group.source_squares += part.source_squares;
      group.count += part.count;
    }
  }
  quadrant_count_ = quadrant_count;
  active_count_ = active_count;
  finish_census();
  census_taken_ = true;
}

// Quadrant q's census as take_block_census kept it, made the census at hand
// (the groups are all zero here); its own groups are zero again after it.
inline void TFrameEncoder::quadrant_census(std::size_t q, const std::uint8_t* view_block) {
  const std::size_t width = static_cast<std::size_t>(width_);
  for (std::size_t y = 0; y < 4; ++y) std::memcpy(working_.data() + 4 * y, view_block + y * width, 4);
  const std::int32_t count = quadrant_count_[q];
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t c = quadrant_active_[q][static_cast<std::size_t>(i)];
    TQuadrantGroup& part = quadrant_groups_[q][c];
    TColourGroup& group = groups_[c];
    group.source_red = part.source_red;
    group.source_green = part.source_green;
    group.source_blue = part.source_blue;
    group.source_squares = part.source_squares;
    group.count = part.count;
    group.slot = static_cast<std::uint8_t>(i);
    active_[static_cast<std::size_t>(i)] = c;
    part = TQuadrantGroup{};
  }
  active_count_ = count;
  finish_census();
  census_taken_ = true;
}

// The quadrants' kept groups back to zero when their census is not wanted.
inline void TFrameEncoder::drop_quadrant_censuses() {
  for (std::size_t q = 0; q < 4; ++q)
    for (std::int32_t i = 0; i < quadrant_count_[q]; ++i)
      quadrant_groups_[q][quadrant_active_[q][static_cast<std::size_t>(i)]] = TQuadrantGroup{};
}

// Every pixel of a census group has the group's own colour; a long list
// keeps its rows.
inline void TFrameEncoder::finish_census() {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  for (std::int32_t i = 0; i < active_count_; ++i) {
    const std::uint8_t c = active_[static_cast<std::size_t>(i)];
    TColourGroup& group = groups_[c];
    group.red_sum = group.count * rgb[4 * c];
    group.green_sum = group.count * rgb[4 * c + 1];
    group.blue_sum = group.count * rgb[4 * c + 2];
  }
  rows_kept_ = active_count_ > rows_kept_above;
  if (rows_kept_)
    for (std::int32_t i = 0; i < active_count_; ++i) recompute_row(i);
}

// The census of an 8x8 view block drawn in 2x2 cells of one index each (as
// the half-resolution picture is): one step a cell, on the source sums of its
// four pixels, gives the groups, list and working block the pixel census
// gives. Returns false, with
// nothing changed, when a cell is not of one index.
inline bool TFrameEncoder::take_cell_census(const TSourcePixel* source_pixels, std::int32_t stride,
                                            const std::uint8_t* view_block) {
  const std::size_t width = static_cast<std::size_t>(width_);
  std::array<std::uint64_t, 8> rows;
  for (std::size_t y = 0; y < 8; ++y) std::memcpy(&rows[y], view_block + y * width, 8);
  for (std::size_t y = 0; y < 8; y += 2)
    if (rows[y] != rows[y + 1] || ((rows[y] ^ (rows[y] >> 8)) & 0x00ff00ff00ff00ffull) != 0) return false;

  std::int32_t active_count = 0;  // a local: the byte stores below could alias the member
  std::uint8_t* const active = active_.data();
  std::uint8_t* const working = working_.data();
  for (std::int32_t y = 0; y < 8; y += 2) {
    const std::uint8_t* row = view_block + static_cast<std::size_t>(y) * width;
    const TSourcePixel* top = source_pixels + y * stride;
    const TSourcePixel* bottom = top + stride;
    for (std::int32_t x = 0; x < 8; x += 2) {
      const std::uint8_t c = row[x];
      TColourGroup& group = groups_[c];
      group.source_red += top[x].red + top[x + 1].red + bottom[x].red + bottom[x + 1].red;
      group.source_green += top[x].green + top[x + 1].green + bottom[x].green + bottom[x + 1].green;
      group.source_blue += top[x].blue + top[x + 1].blue + bottom[x].blue + bottom[x + 1].blue;
      group.source_squares += top[x].squares + top[x + 1].squares + bottom[x].squares + bottom[x + 1].squares;
      const std::int32_t count = group.count;
      if (count == 0) {
        group.slot = static_cast<std::uint8_t>(active_count);
        active[active_count++] = c;
      }
      group.count = count + 4;
    }
  }
  std::memcpy(working, rows.data(), 64);
  active_count_ = active_count;
  finish_census();
  return true;
}

// The whole block as one group (source sums only), for the solid colour's error.
inline TColourGroup TFrameEncoder::whole_block() const {
  TColourGroup whole;
  for (std::int32_t i = 0; i < active_count_; ++i) {
    const TColourGroup& group = groups_[active_[static_cast<std::size_t>(i)]];
    whole.source_red += group.source_red;
    whole.source_green += group.source_green;
    whole.source_blue += group.source_blue;
    whole.source_squares += group.source_squares;
    whole.count += group.count;
  }
  return whole;
}

// Two active colours: records the two-colour approximation (P0 the
// smaller index, map 1 for P1), clears both groups and returns the index of
// their mean colour, the block's final colour.
template <int Edge>
inline std::uint8_t TFrameEncoder::record_two_colours(unsigned options, TBlockApprox& result) {
  constexpr std::int32_t pixels = Edge * Edge;
  result.has_two = true;
  std::memcpy(result.two_pixels, working_.data(), static_cast<std::size_t>(pixels));
  result.two_error = active_groups_error();
  const std::uint8_t p0 = std::min(active_[0], active_[1]);
  const std::uint8_t p1 = std::max(active_[0], active_[1]);
  result.two_colours = {p0, p1};
  const TColourGroup& g0 = groups_[p0];
  const TColourGroup& g1 = groups_[p1];
  // Only p0 and p1 are left in the working block.
  std::array<std::uint8_t, pixels> map;  // built locally: the loop needs no aliasing checks
  for (std::int32_t p = 0; p < pixels; ++p)
    map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(working_[static_cast<std::size_t>(p)] == p1);
  std::memcpy(result.two_map, map.data(), pixels);
  // The sums of both groups give the final colour.
  TColourGroup both;
  both.red_sum = g0.red_sum + g1.red_sum;
  both.green_sum = g0.green_sum + g1.green_sum;
  both.blue_sum = g0.blue_sum + g1.blue_sum;
  both.source_red = g0.source_red + g1.source_red;
  both.source_green = g0.source_green + g1.source_green;
  both.source_blue = g0.source_blue + g1.source_blue;
  both.count = g0.count + g1.count;
  clear_group(p0);
  clear_group(p1);
  if ((options & approx_fill_in) && !result.has_four) {
    std::memcpy(result.four_pixels, result.two_pixels, static_cast<std::size_t>(pixels));
    std::memcpy(result.four_map, result.two_map, static_cast<std::size_t>(pixels));
    result.four_colours = {p0, p1, p1, p1};
    result.four_error = result.two_error;
  }
  return mean_colour_index(both);
}

// Three or four active colours the first time: records the
// four-colour approximation, its colours ascending (in the cell order the
// two largest exchanged, or with three colours P3 = 0) and the map built
// from that order.
template <int Edge>
inline void TFrameEncoder::record_four_colours(unsigned options, TBlockApprox& result) {
  constexpr std::int32_t pixels = Edge * Edge;
  result.has_four = true;
  result.four_count = static_cast<std::uint8_t>(active_count_);
  std::memcpy(result.four_pixels, working_.data(), static_cast<std::size_t>(pixels));
  result.four_error = active_groups_error();
  std::array<std::uint8_t, 4> colours = {active_[0], active_[1], active_[2], active_[3]};
  auto order = [&colours](int a, int b) {  // a is the later position
    if (colours[static_cast<std::size_t>(a)] < colours[static_cast<std::size_t>(b)])
      std::swap(colours[static_cast<std::size_t>(a)], colours[static_cast<std::size_t>(b)]);
  };
  if (active_count_ == 3) {
    order(2, 0);
    order(1, 0);
    order(2, 1);
  } else {
    order(3, 0);
    order(2, 0);
    order(1, 0);
    order(3, 1);
    order(2, 1);
    order(3, 2);
    if (options & approx_cell_order) std::swap(colours[2], colours[3]);
  }
  // The working block holds exactly the n listed colours, all different.
  const std::uint8_t c1 = colours[1];
  const std::uint8_t c2 = colours[2];
  const std::uint8_t c3 = active_count_ == 4 ? colours[3] : colours[2];
  const std::uint8_t three = c3 != c2 ? 3 : 0;
  std::array<std::uint8_t, pixels> map;
  for (std::int32_t p = 0; p < pixels; ++p) {
    const std::uint8_t w = working_[static_cast<std::size_t>(p)];
    map[static_cast<std::size_t>(p)] =
        static_cast<std::uint8_t>(((w == c1) ? 1 : 0) | ((w == c2) ? 2 : 0) | ((w == c3) ? three : 0));
  }
  std::memcpy(result.four_map, map.data(), pixels);
  if (active_count_ == 3) colours[3] = (options & approx_cell_order) ? 0 : colours[2];
  result.four_colours = colours;
}

// The list positions (i, j), i < j, of the two closest
// active colours; on equal distances the earlier pair (in the order i, then
// j) stays.
inline TFrameEncoder::TListPair TFrameEncoder::closest_pair() const {
  if (rows_kept_) {
    // The first position with the smallest row distance.
    std::int32_t best_key = std::numeric_limits<std::int32_t>::max();
    for (std::int32_t i = 0; i + 1 < active_count_; ++i)
      best_key = std::min(best_key, (row_key_[static_cast<std::size_t>(i)] & ~63) | i);
    const std::int32_t best_i = best_key & 63;
    return {best_i, row_key_[static_cast<std::size_t>(best_i)] & 63};
  }
  // The smallest key distance * 4096 + i * 64 + j is the first pair (in
  // scan order) of the smallest distance: found without a branch a pair, and
  // in any order of the pairs, as the keys differ. Column j's distances are
  // one row of the table (the distances are symmetric); two minima halve the
  // chain of comparisons.
  std::int32_t best_even = std::numeric_limits<std::int32_t>::max();  // distances stay below 2^18
  std::int32_t best_odd = best_even;
  const std::uint8_t* const active = active_.data();
  for (std::int32_t j = 1; j < active_count_; ++j) {
    const std::int32_t* distances = &colour_distance_[static_cast<std::size_t>(active[j]) * 256];
    std::int32_t i = 0;
    for (; i + 1 < j; i += 2) {
      best_even = std::min(best_even, distances[active[i]] * 4096 + i * 64 + j);
      best_odd = std::min(best_odd, distances[active[i + 1]] * 4096 + (i + 1) * 64 + j);
    }
    if (i < j) best_even = std::min(best_even, distances[active[i]] * 4096 + i * 64 + j);
  }
  const std::int32_t best_key = std::min(best_even, best_odd);
  return {(best_key >> 6) & 63, best_key & 63};
}

// The working block's pixels of colours x and y take colour c, a vector of
// 16 pixels at a time.
template <int Edge>
inline void TFrameEncoder::relabel(std::uint8_t x, std::uint8_t y, std::uint8_t c) {
  constexpr std::size_t pixels = Edge * Edge;
  std::uint8_t* const working = working_.data();
#ifdef __SSE2__
  const __m128i vx = _mm_set1_epi8(static_cast<char>(x));
  const __m128i vy = _mm_set1_epi8(static_cast<char>(y));
  const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
  for (std::size_t i = 0; i < pixels; i += 16) {
    __m128i* const at = reinterpret_cast<__m128i*>(working + i);
    const __m128i w = _mm_loadu_si128(at);
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(w, vx), _mm_cmpeq_epi8(w, vy));
    _mm_storeu_si128(at, _mm_or_si128(_mm_andnot_si128(hit, w), _mm_and_si128(hit, vc)));
  }
#else
  for (std::size_t i = 0; i < pixels; ++i)
    if (working[i] == x || working[i] == y) working[i] = c;
#endif
}

// The merge: the groups at list positions pair.i and pair.j become
// one, which takes the index of its mean colour and absorbs every active
// group that index lands on. Returns that index; unless the list is empty
// then, the merged group is active again under it. The working block
// follows by colour: the merged pixels are those showing a or b, and
// after an absorption those showing the absorbed colour.
template <int Edge>
inline std::uint8_t TFrameEncoder::merge_pair(TListPair pair) {
  std::uint8_t a = active_[static_cast<std::size_t>(pair.i)];
  std::uint8_t b = active_[static_cast<std::size_t>(pair.j)];
  TColourGroup merged;
  add_to_group(merged, groups_[a]);
  add_to_group(merged, groups_[b]);
  remove_from_list(a);
  remove_from_list(b);
  clear_group(a);
  clear_group(b);

  // The merged colour may land on an index still in play: absorb it.
  std::uint8_t c = mean_colour_index(merged);
  while (groups_[c].count != 0) {
    relabel<Edge>(a, b, c);
    a = b = c;
    add_to_group(merged, groups_[c]);
    remove_from_list(c);
    clear_group(c);
    c = mean_colour_index(merged);
  }
  if (active_count_ == 0) return c;
  relabel<Edge>(a, b, c);
  groups_[c] = merged;
  append_to_list(c);
  // Short lists are searched whole; from here on the rows need no upkeep.
  if (active_count_ <= rows_kept_above) rows_kept_ = false;
  return c;
}

// The fill-in option: the outputs of the stages the block never passed
// through take the final colour.
template <int Edge>
inline void TFrameEncoder::fill_in_missing(std::uint8_t final_colour, TBlockApprox& result) const {
  constexpr std::size_t pixels = Edge * Edge;
  if (result.has_two) return;
  result.two_colours = {final_colour, final_colour};
  std::memset(result.two_pixels, final_colour, pixels);
  std::memset(result.two_map, 0, pixels);
  result.two_error = result.solid_error;
  if (result.has_four) return;
  result.four_colours = {final_colour, final_colour, final_colour, final_colour};
  std::memset(result.four_pixels, final_colour, pixels);
  std::memset(result.four_map, 0, pixels);
  result.four_error = result.solid_error;
}

namespace {

// The colour sums and cell counts of one labelling round.
struct TCellLabelling {
  std::array<std::int32_t, 4> red{}, green{}, blue{}, cells{};
};

// Every cell to the nearest of N colours (the first on equal errors); cr, cg
// and cb hold twice the colours' components and norm their squared length
// times the cell's pixels. Returns the labelling's error less the cells'
// squares.
template <int N>
std::int32_t label_cells(const TSourcePixel* cells, std::int32_t cell_count, const std::array<std::int32_t, 4>& cr,
                         const std::array<std::int32_t, 4>& cg, const std::array<std::int32_t, 4>& cb,
                         const std::array<std::int32_t, 4>& norm, std::uint8_t* labels, TCellLabelling& sums) {
  std::int32_t total = 0;
  for (std::int32_t i = 0; i < cell_count; ++i) {
    const TSourcePixel& cell = cells[i];
    std::int32_t best = norm[0] - (cr[0] * cell.red + cg[0] * cell.green + cb[0] * cell.blue);
    std::size_t k = 0;
    for (std::size_t j = 1; j < N; ++j) {
      const std::int32_t e = norm[j] - (cr[j] * cell.red + cg[j] * cell.green + cb[j] * cell.blue);
      if (e < best) {
        best = e;
        k = j;
      }
    }
    total += best;
    sums.red[k] += cell.red;
    sums.green[k] += cell.green;
    sums.blue[k] += cell.blue;
    ++sums.cells[k];
    labels[i] = static_cast<std::uint8_t>(k);
  }
  return total;
}

}  // namespace

// The merging decides which pixels share a colour before it knows the final
// colours; with the exact mapping each pixel then takes the nearest of the n
// colours (in 2x2 cells for the cell order), each colour the one nearest the
// mean of its pixels, while the error falls (neither step can raise it).
// Returns whether it fell below error; then colours, labels (a position in
// colours per pixel) and error hold the better approximation.
template <int Edge>
bool TFrameEncoder::improve_colours(const TSourcePixel* source_pixels, std::int32_t stride, std::int32_t unit,
                                    std::uint8_t* colours, std::int32_t n, std::uint8_t* labels,
                                    std::int32_t& error) const {
  const std::uint8_t* rgb = views_.palette_rgb.data();
  const std::int32_t cell_pixels = unit * unit;
  // The cells' source sums, once: every round reads them. A cell's error in
  // colour c is its squares less 2 c.sum plus cell_pixels |c|^2, so the
  // squares only add to the total.
  std::array<TSourcePixel, 64> cells;
  std::int32_t cell_count = 0;
  std::int32_t squares_total = 0;
  if (unit == 1) {
    for (std::int32_t y = 0; y < Edge; ++y)
      for (std::int32_t x = 0; x < Edge; ++x) {
        cells[static_cast<std::size_t>(cell_count++)] = source_pixels[y * stride + x];
        squares_total += source_pixels[y * stride + x].squares;
      }
  } else {
  for (std::int32_t y = 0; y < Edge; y += unit)
    for (std::int32_t x = 0; x < Edge; x += unit) {
      TSourcePixel sum{0, 0, 0, 0};
      for (std::int32_t v = 0; v < unit; ++v)
        for (std::int32_t u = 0; u < unit; ++u) {
          const TSourcePixel& pixel = source_pixels[(y + v) * stride + x + u];
          sum.red += pixel.red;
          sum.green += pixel.green;
          sum.blue += pixel.blue;
          sum.squares += pixel.squares;
        }
      squares_total += sum.squares;
      cells[static_cast<std::size_t>(cell_count++)] = sum;
    }
  }
  std::array<std::uint8_t, 4> trial{};
  std::copy(colours, colours + n, trial.begin());
  std::array<std::uint8_t, 64> cell_labels;
  std::array<std::uint8_t, 64> best_labels;
  bool improved = false;
  for (std::int32_t round = 0; round < 4; ++round) {
    std::array<std::int32_t, 4> cr{}, cg{}, cb{}, norm{};
    for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
      const std::uint8_t* c = rgb + 4 * trial[j];
      cr[j] = 2 * c[0];
      cg[j] = 2 * c[1];
      cb[j] = 2 * c[2];
      norm[j] = cell_pixels * (c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    }
    TCellLabelling sums;
    std::int32_t trial_error = squares_total;
    if (n == 2)
      trial_error += label_cells<2>(cells.data(), cell_count, cr, cg, cb, norm, cell_labels.data(), sums);
    else if (n == 3)
      trial_error += label_cells<3>(cells.data(), cell_count, cr, cg, cb, norm, cell_labels.data(), sums);
    else
      trial_error += label_cells<4>(cells.data(), cell_count, cr, cg, cb, norm, cell_labels.data(), sums);
    const std::array<std::int32_t, 4>& red = sums.red;
    const std::array<std::int32_t, 4>& green = sums.green;
    const std::array<std::int32_t, 4>& blue = sums.blue;
    std::array<std::int32_t, 4> count = sums.cells;
    for (std::int32_t& c : count) c *= cell_pixels;
    if (trial_error < error) {
      error = trial_error;
      std::copy(trial.begin(), trial.begin() + n, colours);
      best_labels = cell_labels;
      improved = true;
    } else if (round > 0) {
      break;
    }
    // New colours, unless one would be left without pixels or two would meet.
    std::array<std::uint8_t, 4> next{};
    bool distinct = true;
    for (std::int32_t j = 0; j < n && distinct; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      if (count[k] == 0) {
        distinct = false;
        break;
      }
      const std::int32_t half = count[k] / 2;
      next[k] = nearest_index((red[k] + half) / count[k], (green[k] + half) / count[k], (blue[k] + half) / count[k]);
      for (std::int32_t i = 0; i < j; ++i) distinct = distinct && next[static_cast<std::size_t>(i)] != next[k];
    }
    if (!distinct || next == trial) break;
    trial = next;
  }
  if (!improved) return false;
  // Every pixel takes its cell's label.
  const std::int32_t cells_across = Edge / unit;
  for (std::int32_t y = 0; y < Edge; ++y)
    for (std::int32_t x = 0; x < Edge; ++x)
      labels[y * Edge + x] =
          best_labels[static_cast<std::size_t>((y / unit) * cells_across + x / unit)];
  return true;
}

template <int Edge>
void TFrameEncoder::refine_two_colours(const TSourcePixel* source_pixels, std::int32_t stride, unsigned options,
                                       TBlockApprox& result) const {
  constexpr std::int32_t pixels = Edge * Edge;
  const std::int32_t unit = (Edge == 8 && (options & approx_cell_order)) ? 2 : 1;
  std::array<std::uint8_t, 2> colours = result.two_colours;
  std::array<std::uint8_t, pixels> labels;
  if (!improve_colours<Edge>(source_pixels, stride, unit, colours.data(), 2, labels.data(), result.two_error)) return;
  // The pixel variants want the smaller index first.
  const std::uint8_t flip = colours[0] > colours[1] ? 1 : 0;
  if (flip) std::swap(colours[0], colours[1]);
  for (std::size_t p = 0; p < static_cast<std::size_t>(pixels); ++p) {
    const std::uint8_t bit = static_cast<std::uint8_t>(labels[p] ^ flip);
    result.two_map[p] = bit;
    result.two_pixels[p] = colours[bit];
  }
  result.two_colours = colours;
  if ((options & approx_fill_in) && !result.has_four) {
    std::memcpy(result.four_pixels, result.two_pixels, static_cast<std::size_t>(pixels));
    std::memcpy(result.four_map, result.two_map, static_cast<std::size_t>(pixels));
    result.four_colours = {colours[0], colours[1], colours[1], colours[1]};
    result.four_error = result.two_error;
  }
}

// The same for the four-colour stage, its colours then put in the order
// record_four_colours gives them.
template <int Edge>
void TFrameEncoder::refine_four_colours(const TSourcePixel* source_pixels, std::int32_t stride, unsigned options,
                                        TBlockApprox& result) const {
  constexpr std::int32_t pixels = Edge * Edge;
  const bool cells = Edge == 8 && (options & approx_cell_order);
  const std::int32_t n = result.four_count;
  std::array<std::uint8_t, 4> colours = result.four_colours;
  std::array<std::uint8_t, pixels> labels;
  if (!improve_colours<Edge>(source_pixels, stride, cells ? 2 : 1, colours.data(), n, labels.data(),
                             result.four_error))
    return;
  std::array<std::uint8_t, 4> sorted = colours;
  for (std::int32_t i = 1; i < n; ++i)  // ascending
    for (std::int32_t j = i; j > 0 && sorted[static_cast<std::size_t>(j)] < sorted[static_cast<std::size_t>(j - 1)]; --j)
      std::swap(sorted[static_cast<std::size_t>(j)], sorted[static_cast<std::size_t>(j - 1)]);
  std::array<std::uint8_t, 4> ordered = sorted;
  if (n == 4 && cells) std::swap(ordered[2], ordered[3]);
  if (n == 3) ordered[3] = cells ? 0 : ordered[2];
  // Every pixel's value is the position of its colour among the first n.
  std::array<std::uint8_t, 4> value_of_label{};
  for (std::int32_t j = 0; j < n; ++j)
    for (std::int32_t i = 0; i < n; ++i)
      if (ordered[static_cast<std::size_t>(i)] == colours[static_cast<std::size_t>(j)])
        value_of_label[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(i);
  for (std::size_t p = 0; p < static_cast<std::size_t>(pixels); ++p) {
    result.four_map[p] = value_of_label[labels[p]];
    result.four_pixels[p] = colours[labels[p]];
  }
  result.four_colours = ordered;
}

// The census, then merging of the closest two colours until one is left,
// recording the four- and two-colour stages on the way down.
template <int Edge>
void TFrameEncoder::approximate_edge(const TSourcePixel* source_pixels, std::int32_t stride,
                                     const std::uint8_t* view_block, unsigned options, TBlockApprox& result) {
  result.has_two = false;
  result.has_four = false;
  // The half-resolution block (the one with the cell order) is tried in cells
  // first; the view block and its quadrants come with their census taken.
  if (census_taken_)
    census_taken_ = false;
  else if (Edge != 8 || !(options & approx_cell_order) || !take_cell_census(source_pixels, stride, view_block))
    take_census<Edge>(source_pixels, stride, view_block);
  result.colour_count = static_cast<std::uint8_t>(active_count_);
  // The view block unchanged is what the census groups draw.
  result.raw_error = (options & approx_raw_error) ? active_groups_error() : 0;
  const TColourGroup whole = (options & approx_solid_error) ? whole_block() : TColourGroup{};

  std::uint8_t final_colour = 0;
  for (;;) {
    if (active_count_ == 1) {
      final_colour = active_[0];
      clear_group(final_colour);
      break;
    }
    if (active_count_ == 2) {
      final_colour = record_two_colours<Edge>(options, result);
      break;
    }
    if ((active_count_ == 3 || active_count_ == 4) && !result.has_four) record_four_colours<Edge>(options, result);
    final_colour = merge_pair<Edge>(closest_pair());
    if (active_count_ == 0) break;
  }

  if (exact_ && result.has_four) refine_four_colours<Edge>(source_pixels, stride, options, result);
  if (exact_ && result.has_two) refine_two_colours<Edge>(source_pixels, stride, options, result);
  result.solid_colour = final_colour;
  result.solid_error = (options & approx_solid_error) ? group_error(whole, final_colour) : 0;
  if (options & approx_fill_in) fill_in_missing<Edge>(final_colour, result);
}

// ---------------------------------------------------------------------------
// evaluate_block: every method in a fixed order (the order decides ties)

namespace {
// The first N colours of a candidate (the code's own count).
template <std::size_t N>
void set_colours(TBlockCandidate& candidate, const std::array<std::uint8_t, N>& colours) {
  std::copy(colours.begin(), colours.end(), candidate.colours.begin());
}
}  // namespace

void TFrameEncoder::add_candidate(TBlockCandidate& candidate) {
  if (candidate.error == unavailable_error) return;
  candidate.size = payload_size(candidate);
  candidate_list_[static_cast<std::size_t>(candidate_count_++)] = &candidate;
}

std::int32_t TFrameEncoder::evaluate_block(const std::uint8_t* frame, std::int32_t block, bool high_quality) {
  evaluate_pictures(frame, views_.current_view.get(), views_.half_res_view.get(), block);
  return list_candidates(frame, own_copy_views(), block, high_quality, true);
}

namespace {
// The instances of the picture methods with a pattern, in TPictureMethods::patterns order.
constexpr std::array<TBlockCandidate TCandidateInstances::*, 6> pattern_instances = {
    &TCandidateInstances::two_colour_pixels, &TCandidateInstances::four_colour_pixels,
    &TCandidateInstances::two_colour_cells,  &TCandidateInstances::four_colour_cells,
    &TCandidateInstances::quad_two_colour,   &TCandidateInstances::quad_four_colour};
}  // namespace

void TFrameEncoder::evaluate_picture_methods(const std::uint8_t* frame, const std::uint8_t* mapped,
                                             const std::uint8_t* half_res, std::int32_t block,
                                             TPictureMethods& saved) {
  evaluate_pictures(frame, mapped, half_res, block);
  const TCandidateInstances& in = instances_;
  saved.raw_error = in.raw.error;
  saved.solid_error = in.solid.error;
  saved.checker_error = in.checker.error;
  saved.half_res_error = in.half_res.error;
  saved.quad_solid_error = in.quad_solid.error;
  saved.solid_colour = in.solid.colour;
  saved.checker_samples = in.checker.samples;
  std::copy_n(in.quad_solid.colours.begin(), 4, saved.quad_solid_colours.begin());
  for (std::size_t k = 0; k < pattern_instances.size(); ++k) {
    const TBlockCandidate& candidate = in.*pattern_instances[k];
    TPictureMethods::TPattern& pattern = saved.patterns[k];
    pattern.error = candidate.error;
    if (candidate.error == unavailable_error) continue;
    pattern.colours = candidate.colours;
    pattern.map = candidate.map;
  }
}

void TFrameEncoder::restore_picture_methods(const TPictureMethods& saved) {
  TCandidateInstances& in = instances_;
  in.raw.error = saved.raw_error;
  in.solid.error = saved.solid_error;
  in.checker.error = saved.checker_error;
  in.half_res.error = saved.half_res_error;
  in.quad_solid.error = saved.quad_solid_error;
  in.solid.colour = saved.solid_colour;
  in.checker.samples = saved.checker_samples;
  std::copy_n(saved.quad_solid_colours.begin(), 4, in.quad_solid.colours.begin());
  for (std::size_t k = 0; k < pattern_instances.size(); ++k) {
    TBlockCandidate& candidate = in.*pattern_instances[k];
    const TPictureMethods::TPattern& pattern = saved.patterns[k];
    candidate.error = pattern.error;
    if (pattern.error == unavailable_error) continue;
    candidate.colours = pattern.colours;
    candidate.map = pattern.map;
  }
}

std::int32_t TFrameEncoder::offer_candidates(const std::uint8_t* frame, std::int32_t block, bool high_quality,
                                             const TPictureMethods& saved) {
  restore_picture_methods(saved);
  return list_candidates(frame, own_copy_views(), block, high_quality, false);
}

std::int32_t TFrameEncoder::offer_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                                             const TPictureMethods& saved) {
  if (exact_) throw std::logic_error("offer_candidates without the motion search that a refined palette's blocks use");
  restore_picture_methods(saved);
  return list_candidates(frame, views, block, false, false);
}

TFrameEncoder::TCopyViews TFrameEncoder::own_copy_views() const {
  return {views_.current_view.get(), views_.previous_view.get(), views_.two_back_view.get()};
}

void TFrameEncoder::evaluate_pictures(const std::uint8_t* frame, const std::uint8_t* mapped,
                                      const std::uint8_t* half_res, std::int32_t block) {
  const std::int32_t off = views_.offset_of(block);
  set_block_size(8);
  prepare_block_source(frame + 3 * static_cast<std::size_t>(off));
  TBlockApprox r;
  evaluate_pixel_pictures(mapped + off, r);
  const TBlockApprox whole = r;
  evaluate_cell_pictures(half_res + off, r);
  evaluate_quadrant_pictures(mapped + off, whole);
}

void TFrameEncoder::evaluate_pixel_pictures(const std::uint8_t* view, TBlockApprox& r) {
  TCandidateInstances& in = instances_;
  r.two_map = in.two_colour_pixels.map.data();
  r.two_pixels = in.two_colour_pixels.pixels.data();
  r.four_map = in.four_colour_pixels.map.data();
  r.four_pixels = in.four_colour_pixels.pixels.data();
  take_block_census(view);
  approximate(block_source_.data(), 8, view, approx_raw_error | approx_solid_error, r);

  in.raw.error = r.raw_error;
  in.solid.error = r.solid_error;
  in.solid.colour = r.solid_colour;
  in.checker.error = unavailable_error;
  in.two_colour_pixels.error = unavailable_error;
  if (r.has_two) {
    in.two_colour_pixels.error = r.two_error;
    set_colours(in.two_colour_pixels, r.two_colours);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    if (is_checkerboard(in.two_colour_pixels.pixels.data(), a, b)) {
      in.checker.samples = {in.two_colour_pixels.pixels[0], in.two_colour_pixels.pixels[1]};
      in.checker.error = in.two_colour_pixels.error;
      in.two_colour_pixels.error = unavailable_error;
    }
  }
  in.four_colour_pixels.error = unavailable_error;
  if (r.has_four) {
    in.four_colour_pixels.error = r.four_error;
    set_colours(in.four_colour_pixels, r.four_colours);
  }
}

void TFrameEncoder::evaluate_cell_pictures(const std::uint8_t* half_res, TBlockApprox& r) {
  TCandidateInstances& in = instances_;
  r.two_map = in.two_colour_cells.map.data();
  r.two_pixels = in.two_colour_cells.pixels.data();
  r.four_map = in.four_colour_cells.map.data();
  r.four_pixels = in.four_colour_cells.pixels.data();
  approximate(block_source_.data(), 8, half_res, approx_raw_error | approx_cell_order, r);

  in.half_res.error = r.raw_error;
  in.two_colour_cells.error = unavailable_error;
  if (r.has_two) {
    in.two_colour_cells.error = r.two_error;
    set_colours(in.two_colour_cells, r.two_colours);
    if (!cells_uniform(in.two_colour_cells.map.data())) console_ << "Error: 2x2 approximation does not look like 2x2\n";
    std::swap(in.two_colour_cells.colours[0], in.two_colour_cells.colours[1]);
  }
  in.four_colour_cells.error = unavailable_error;
  if (r.has_four) {
    in.four_colour_cells.error = r.four_error;
    set_colours(in.four_colour_cells, r.four_colours);
    if (!cells_uniform(in.four_colour_cells.map.data())) console_ << "Error: 2x2 approximation does not look like 2x2\n";
  }
}

void TFrameEncoder::evaluate_quadrant_pictures(const std::uint8_t* view, const TBlockApprox& whole) {
  TCandidateInstances& in = instances_;
  const std::size_t w = static_cast<std::size_t>(width_);
  const std::uint8_t view_colours = whole.colour_count;
  const std::uint8_t view_solid = whole.solid_colour;
  const std::int32_t view_raw_error = whole.raw_error;
  set_block_size(4);
  in.quad_two_colour.error = unavailable_error;
  in.quad_four_colour.error = unavailable_error;
  if (view_colours == 1) {
    // Every quadrant is the block's one index: its solid colour, no two- or
    // four-colour stage, and the quadrant errors add up to the block's.
    set_colours(in.quad_solid, std::array<std::uint8_t, 4>{view_solid, view_solid, view_solid, view_solid});
    in.quad_solid.error = view_raw_error;
    drop_quadrant_censuses();
    return;
  }
  const std::size_t source_offsets[4] = {0, 4, 32, 36};  // in block_source_
  const std::size_t view_offsets[4] = {0, 4, 4 * w, 4 * w + 4};
  std::int32_t solid_sum = 0;
  std::int32_t two_sum = 0;
  std::int32_t four_sum = 0;
  bool any_two = false;
  bool any_four = false;
  for (std::size_t q = 0; q < 4; ++q) {
    TBlockApprox rq;
    rq.two_map = in.quad_two_colour.map.data() + 16 * q;
    rq.two_pixels = in.quad_two_colour.pixels.data() + 16 * q;
    rq.four_map = in.quad_four_colour.map.data() + 16 * q;
    rq.four_pixels = in.quad_four_colour.pixels.data() + 16 * q;
    quadrant_census(q, view + view_offsets[q]);
    approximate(block_source_.data() + source_offsets[q], 8, view + view_offsets[q], approx_solid_error | approx_fill_in, rq);
    solid_sum += rq.solid_error;
    two_sum += rq.two_error;
    four_sum += rq.four_error;
    any_two = any_two || rq.has_two;
    any_four = any_four || rq.has_four;
    in.quad_solid.colours[q] = rq.solid_colour;
    in.quad_two_colour.colours[2 * q] = rq.two_colours[0];
    in.quad_two_colour.colours[2 * q + 1] = rq.two_colours[1];
    for (std::size_t k = 0; k < 4; ++k) in.quad_four_colour.colours[4 * q + k] = rq.four_colours[k];
  }
  in.quad_solid.error = solid_sum;
  if (any_two) in.quad_two_colour.error = two_sum;
  if (any_four) in.quad_four_colour.error = four_sum;
}

std::int32_t TFrameEncoder::list_candidates(const std::uint8_t* frame, const TCopyViews& views, std::int32_t block,
                                            bool high_quality, bool source_prepared) {
  TCandidateInstances& in = instances_;
  const std::int32_t off = views_.offset_of(block);
  const std::uint8_t* source = frame + 3 * static_cast<std::size_t>(off);
  const std::uint8_t* view = views.mapped + off;

  in.previous_copy.error = unavailable_error;
  in.two_back_copy.error = unavailable_error;
  in.motion_copy.error = unavailable_error;
  // A block the player already holds unchanged has the raw block's error.
  auto copy_error = [&](const std::uint8_t* earlier_view) {
    if (same_view_block(view, earlier_view + off, width_)) return in.raw.error;
    if (!source_prepared) prepare_block_source(source);
    source_prepared = true;
    return prepared_view_error(earlier_view + off);
  };
  if (views.previous) in.previous_copy.error = copy_error(views.previous);
  if (views.two_back) in.two_back_copy.error = copy_error(views.two_back);
  // A refined palette's blocks search the nearest displacements only: most
  // of what the whole search finds at a small part of its cost. The search
  // reads the views' own previous view.
  if (views.previous && (high_quality || exact_))
    in.motion_copy.error = search_motion(in.motion_copy, in.previous_copy.error, source, off,
                                         high_quality ? full_reach : near_reach);

  // The fixed order of the methods, which decides ties in the rate control.
  candidate_count_ = 0;
  add_candidate(in.raw);
  add_candidate(in.two_back_copy.error < in.previous_copy.error ? in.two_back_copy : in.previous_copy);
  add_candidate(in.motion_copy);
  add_candidate(in.solid);
  add_candidate(in.checker);
  add_candidate(in.two_colour_pixels);
  add_candidate(in.four_colour_pixels);
  add_candidate(in.half_res);
  add_candidate(in.two_colour_cells);
  add_candidate(in.four_colour_cells);
  add_candidate(in.quad_solid);
  add_candidate(in.quad_two_colour);
  add_candidate(in.quad_four_colour);
  return candidate_count_;
}

// ---------------------------------------------------------------------------
// motion_search: every displacement of -reach..min(reach, 7) in both directions

namespace {

#ifdef __SSE2__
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
// so the sums are those of the pixel-by-pixel loop. rgb_block_error gives up
// pixel by pixel; both answer "beats best" for exactly the same
// displacements (the partial sums only grow) and give the same sum for those.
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
// Which of the 16 displacements of a row may beat best: bit k is set unless
// the bound of the k-th reaches threshold. quadrants[q] points at the sums of
// quadrant q of the first displacement (the next ones follow), sums[q] holds
// the source quadrant's red, green, blue sums and a zero, twice, in 16-bit
// lanes (every sum and difference fits: at most 16 * 255); the bound, twelve
// squared differences, stays below 2^31, and so does threshold, 16 * best or
// the largest int32 where that is more.
inline std::uint32_t displacements_within_bound(const std::array<const std::uint64_t*, 4>& quadrants,
                                                const __m128i (&sums)[4], __m128i threshold) {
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
#else
using TMotionSource = const std::uint8_t*;
inline TMotionSource motion_source(const std::uint8_t* source_block, std::size_t) { return source_block; }

// Sums row by row and gives up once the sum reaches best (see above).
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
#endif

}  // namespace

std::int32_t TFrameEncoder::motion_search(std::int32_t limit, const std::uint8_t* source_block, std::int32_t offset,
                                         std::int32_t reach) {
  return search_motion(instances_.motion_copy, limit, source_block, offset, reach);
}

std::int32_t TFrameEncoder::search_motion(TBlockCandidate& motion, std::int32_t limit,
                                          const std::uint8_t* source_block, std::int32_t offset,
                                          std::int32_t reach) {
  const std::int32_t last = views_.grid.last_block_offset;
  const std::uint8_t* previous_rgb = views_.previous_view_rgb.get();
  const std::size_t row_step = static_cast<std::size_t>(3 * width_);
  const TMotionSource source = motion_source(source_block, row_step);
  // The whole search first bounds a displacement's error from below by the
  // sums of the blocks' quadrants: per quadrant and component, the squared
  // differences of 16 pixels add up to at least the square of their summed
  // difference over 16. A displacement whose bound reaches best cannot beat it.
  const std::uint64_t* const quadrant_sums =
      reach == full_reach && views_.previous_quadrants_summed ? views_.previous_quadrant_sums.get() : nullptr;
  const std::array<std::int32_t, 4> quadrant_offsets = {0, 4, 4 * width_, 4 * width_ + 4};
  std::array<std::array<std::int32_t, 3>, 4> source_sums{};
  if (quadrant_sums) {
    for (std::size_t y = 0; y < 8; ++y)
      for (std::size_t x = 0; x < 8; ++x)
        for (std::size_t k = 0; k < 3; ++k)
          source_sums[(y / 4) * 2 + x / 4][k] += source_block[y * row_step + 3 * x + k];
  }
  // The bound of the displacement at o, times 16.
  auto bound_of = [&](std::int32_t o) {
    std::int64_t bound = 0;
    for (std::size_t q = 0; q < 4; ++q) {
      const std::uint64_t shown = quadrant_sums[o + quadrant_offsets[q]];
      for (std::size_t k = 0; k < 3; ++k) {
        const std::int64_t d = source_sums[q][k] - static_cast<std::int64_t>((shown >> (16 * k)) & 0xFFFFu);
        bound += d * d;
      }
    }
    return bound;
  };
  std::int32_t best = limit;
  const std::int32_t far = std::min(reach, full_reach - 1);  // the code reaches -8..7
  std::int32_t first_dx = -reach;
  std::int32_t last_dx = far;
  if (copies_inside_) {
    const std::int32_t x = offset % width_;
    first_dx = std::max(first_dx, -x);
    last_dx = std::min(last_dx, width_ - 8 - x);
  }
  // The displacements k - full_reach of a row's sixteen that the bounds allow.
  const std::uint32_t allowed_bits =
      ((1u << (last_dx + full_reach + 1)) - 1) & ~((1u << (first_dx + full_reach)) - 1);
  auto try_displacement = [&](std::int32_t o, std::int32_t dx, std::int32_t dy) {
    std::int32_t e = 0;
    if (displacement_beats(source, previous_rgb + 3 * static_cast<std::size_t>(o), row_step, best, e)) {
      best = e;
      motion.offset = o;
      motion.dx = static_cast<std::int8_t>(dx);
      motion.dy = static_cast<std::int8_t>(dy);
    }
  };
#ifdef __SSE2__
  __m128i sums[4];
  for (std::size_t q = 0; q < 4; ++q) {
    const auto lane = [&](std::size_t k) { return static_cast<std::int16_t>(source_sums[q][k]); };
    sums[q] = _mm_set_epi16(0, lane(2), lane(1), lane(0), 0, lane(2), lane(1), lane(0));
  }
#endif
  for (std::int32_t dy = -reach; dy <= far; ++dy) {
#ifdef __SSE2__
    // A row of the whole search inside the picture: its bounds at once, then
    // the displacements that pass them, in the same order.
    const std::int32_t row_start = offset + dy * width_ - full_reach;
    if (quadrant_sums && row_start >= 0 && row_start + 2 * full_reach - 1 <= last) {
      const std::int64_t limit16 = 16 * static_cast<std::int64_t>(best);
      const __m128i threshold = _mm_set1_epi32(static_cast<std::int32_t>(
          std::min<std::int64_t>(limit16, std::numeric_limits<std::int32_t>::max())));
      const std::array<const std::uint64_t*, 4> quadrants = {
          quadrant_sums + row_start + quadrant_offsets[0], quadrant_sums + row_start + quadrant_offsets[1],
          quadrant_sums + row_start + quadrant_offsets[2], quadrant_sums + row_start + quadrant_offsets[3]};
      for (std::uint32_t bits = displacements_within_bound(quadrants, sums, threshold) & allowed_bits; bits != 0;
           bits &= bits - 1) {
        const std::int32_t k = std::countr_zero(bits);
        try_displacement(row_start + k, k - full_reach, dy);
      }
      continue;
    }
#endif
    for (std::int32_t dx = first_dx; dx <= last_dx; ++dx) {
      const std::int32_t o = offset + dy * width_ + dx;
      if (o < 0 || o > last) continue;
      if (quadrant_sums && bound_of(o) >= 16 * static_cast<std::int64_t>(best)) continue;
      try_displacement(o, dx, dy);
    }
  }
  return best == limit ? unavailable_error : best;
}
