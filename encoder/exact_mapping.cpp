#include "exact_mapping.h"

#include <algorithm>
#include <limits>

namespace {

// Smallest and largest squared distance on one axis between the component x
// and the values lo..hi.
inline std::int32_t nearest_part(std::int32_t x, std::int32_t lo, std::int32_t hi) {
  const std::int32_t d = x < lo ? lo - x : x > hi ? x - hi : 0;
  return d * d;
}
inline std::int32_t farthest_part(std::int32_t x, std::int32_t lo, std::int32_t hi) {
  const std::int32_t d = std::max(x - lo, hi - x);
  return d * d;
}

struct TBox {
  std::int32_t lo[3], hi[3];
};

// The colours of from (palette indices, ascending) that can be nearest to
// some colour of the box: a colour whose nearest distance to the box exceeds
// the farthest distance of another colour never wins inside it. Ties are
// kept, so the lower index can still win them.
void box_candidates(const std::array<TPaletteColour, max_palette_colours>& colours, const std::uint8_t* from,
                    std::int32_t from_count, const TBox& box, std::vector<std::uint8_t>& into) {
  std::int32_t nearest[max_palette_colours];
  std::int32_t limit = std::numeric_limits<std::int32_t>::max();
  for (std::int32_t k = 0; k < from_count; ++k) {
    const TPaletteColour& c = colours[from[k]];
    nearest[k] = nearest_part(c.red, box.lo[0], box.hi[0]) + nearest_part(c.green, box.lo[1], box.hi[1]) +
                 nearest_part(c.blue, box.lo[2], box.hi[2]);
    const std::int32_t farthest = farthest_part(c.red, box.lo[0], box.hi[0]) +
                                  farthest_part(c.green, box.lo[1], box.hi[1]) +
                                  farthest_part(c.blue, box.lo[2], box.hi[2]);
    limit = std::min(limit, farthest);
  }
  into.clear();
  for (std::int32_t k = 0; k < from_count; ++k)
    if (nearest[k] <= limit) into.push_back(from[k]);
}

}  // namespace

TExactNearest::TExactNearest(const std::array<TPaletteColour, max_palette_colours>& colours,
                             std::int32_t colour_count)
    : colours_(colours), colour_count_(std::clamp(colour_count, 0, max_palette_colours)) {
  cell_first_.assign(static_cast<std::size_t>(histogram_cells) + 1, 0);
  if (colour_count_ == 0) return;
  std::uint8_t all[max_palette_colours];
  for (std::int32_t i = 0; i < colour_count_; ++i) all[i] = static_cast<std::uint8_t>(i);
  // Blocks of 8 x 8 x 4 cells first, so that each cell weighs only the
  // block's few candidates.
  std::vector<std::vector<std::uint8_t>> per_block(8 * 8 * 8);
  for (std::int32_t b0 = 0; b0 < 8; ++b0)
    for (std::int32_t b1 = 0; b1 < 8; ++b1)
      for (std::int32_t b2 = 0; b2 < 8; ++b2) {
        const TBox block{{b0 * 32, b1 * 32, b2 * 32}, {b0 * 32 + 31, b1 * 32 + 31, b2 * 32 + 31}};
        box_candidates(colours_, all, colour_count_, block, per_block[static_cast<std::size_t>(b0 * 64 + b1 * 8 + b2)]);
      }
  std::vector<std::uint8_t> in_cell;
  candidates_.reserve(static_cast<std::size_t>(histogram_cells) * 2);
  for (std::int32_t c0 = 0; c0 < cube_red_cells; ++c0)
    for (std::int32_t c1 = 0; c1 < cube_green_cells; ++c1)
      for (std::int32_t c2 = 0; c2 < cube_blue_cells; ++c2) {
        const auto& in_block = per_block[static_cast<std::size_t>((c0 / 8) * 64 + (c1 / 8) * 8 + c2 / 4)];
        const TBox cell{{c0 * 4, c1 * 4, c2 * 8}, {c0 * 4 + 3, c1 * 4 + 3, c2 * 8 + 7}};
        box_candidates(colours_, in_block.data(), static_cast<std::int32_t>(in_block.size()), cell, in_cell);
        cell_first_[static_cast<std::size_t>(cell_of(c0, c1, c2))] = static_cast<std::uint32_t>(candidates_.size());
        for (const std::uint8_t i : in_cell)
          candidates_.push_back(TCandidate{i, static_cast<std::uint8_t>(colours_[i].red),
                                           static_cast<std::uint8_t>(colours_[i].green),
                                           static_cast<std::uint8_t>(colours_[i].blue)});
      }
  cell_first_[static_cast<std::size_t>(histogram_cells)] = static_cast<std::uint32_t>(candidates_.size());
}

bool TExactNearest::built_for(const TPalette& palette) const {
  if (palette.colour_count != colour_count_) return false;
  for (std::int32_t i = 0; i < colour_count_; ++i)
    if (!(palette.colour_table[i] == colours_[i])) return false;
  return true;
}

std::shared_ptr<const TExactNearest> palette_exact_nearest(TPalette& palette) {
  if (!palette.exact_nearest || !palette.exact_nearest->built_for(palette))
    palette.exact_nearest = std::make_shared<const TExactNearest>(palette.colour_table, palette.colour_count);
  return palette.exact_nearest;
}
