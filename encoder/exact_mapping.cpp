#include "exact_mapping.h"

#include <algorithm>
#include <limits>

namespace {

// Both bounds are inclusive, one pair for each of red, green and blue.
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
    const std::int32_t v[3] = {c.red, c.green, c.blue};
    std::int32_t near = 0, far = 0;
    for (int a = 0; a < 3; ++a) {
      const std::int32_t outside = std::max(box.lo[a] - v[a], 0) + std::max(v[a] - box.hi[a], 0);
      const std::int32_t across = std::max(v[a] - box.lo[a], box.hi[a] - v[a]);
      near += outside * outside;
      far += across * across;
    }
    nearest[k] = near;
    limit = std::min(limit, far);
  }
  into.clear();
  for (std::int32_t k = 0; k < from_count; ++k)
    if (nearest[k] <= limit) into.push_back(from[k]);
}

}  // namespace

TExactNearest::TExactNearest(const std::array<TPaletteColour, max_palette_colours>& colours,
                             std::int32_t colour_count)
    : colours_(colours), colour_count_(std::clamp(colour_count, 0, max_palette_colours)) {
  cell_first_.assign(static_cast<std::size_t>(exact_cells) + 1, 0);
  if (colour_count_ == 0) return;
  // Boxes halve on every axis from the whole cube down to the cells; each box
  // weighs only the candidates of the box it lies in, so every step weighs
  // few colours.
  // A colour that repeats an earlier one never wins (ties go to the lower
  // index), so it is no candidate anywhere; a palette file padded with black
  // would otherwise make every cell near black weigh all the copies.
  std::vector<std::uint8_t> lists;
  for (std::int32_t i = 0; i < colour_count_; ++i)
    if (std::find(colours_.begin(), colours_.begin() + i, colours_[static_cast<std::size_t>(i)]) ==
        colours_.begin() + i)
      lists.push_back(static_cast<std::uint8_t>(i));
  std::vector<std::uint32_t> first = {0, static_cast<std::uint32_t>(lists.size())};
  std::vector<std::uint8_t> in_box;
  for (std::int32_t side = 128, n = 2; side >= 4; side /= 2, n *= 2) {
    const bool cells = side == 4;
    std::vector<std::uint32_t> next_first;
    std::vector<std::uint8_t> next_lists;
    if (!cells) next_first.reserve(static_cast<std::size_t>(n) * n * n + 1);
    const std::int32_t m = n / 2;
    for (std::int32_t i0 = 0; i0 < n; ++i0)
      for (std::int32_t i1 = 0; i1 < n; ++i1)
        for (std::int32_t i2 = 0; i2 < n; ++i2) {
          const std::size_t parent = static_cast<std::size_t>(((i0 / 2) * m + i1 / 2) * m + i2 / 2);
          const TBox box{{i0 * side, i1 * side, i2 * side},
                         {i0 * side + side - 1, i1 * side + side - 1, i2 * side + side - 1}};
          box_candidates(colours_, lists.data() + first[parent],
                         static_cast<std::int32_t>(first[parent + 1] - first[parent]), box, in_box);
          if (cells) {
            cell_first_[static_cast<std::size_t>(i0 << 12 | i1 << 6 | i2)] =
                static_cast<std::uint32_t>(candidates_.size());
            auto candidate = [&](std::uint8_t i) {
              return TCandidate{i, static_cast<std::uint8_t>(colours_[i].red),
                                static_cast<std::uint8_t>(colours_[i].green),
                                static_cast<std::uint8_t>(colours_[i].blue)};
            };
            for (const std::uint8_t i : in_box) candidates_.push_back(candidate(i));
            if (in_box.size() > 1)
              for (std::size_t pad = in_box.size(); pad % 4 != 0; ++pad) candidates_.push_back(candidate(in_box[0]));
          } else {
            next_first.push_back(static_cast<std::uint32_t>(next_lists.size()));
            next_lists.insert(next_lists.end(), in_box.begin(), in_box.end());
          }
        }
    if (cells) break;
    next_first.push_back(static_cast<std::uint32_t>(next_lists.size()));
    first.swap(next_first);
    lists.swap(next_lists);
  }
  cell_first_[static_cast<std::size_t>(exact_cells)] = static_cast<std::uint32_t>(candidates_.size());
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
