// approximate_block: the census of a block's palette indices, the merging
// of the closest colours down to one, the stages recorded on the way and,
// with the exact mapping, their colours refined against the source.
#include "blocks/frame_encoder.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "blocks/error_kernels.h"
#include "colours/exact_mapping.h"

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
  return cell_nearest_[cache_cell(quotient(group.red_sum), quotient(group.green_sum), quotient(group.blue_sum))];
}

// ---------------------------------------------------------------------------
// approximate_block: census, then merging of the closest colours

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
void TFrameEncoder::take_block_census(const std::uint8_t* view_block) {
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
void TFrameEncoder::quadrant_census(std::size_t q, const std::uint8_t* view_block) {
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
void TFrameEncoder::drop_quadrant_censuses() {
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

// The working block's pixels of colours x and y take colour c.
template <int Edge>
inline void TFrameEncoder::relabel(std::uint8_t x, std::uint8_t y, std::uint8_t c) {
  relabel_pixels<Edge * Edge>(working_.data(), x, y, c);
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
