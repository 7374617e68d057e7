// The truly nearest palette colour of every 24-bit colour, for the refined
// palette (-refine): the plain red-green-blue squared distance, the one the
// block coder's error measures use, with ties to the lower palette index.
//
// The whole table is built at once from the colour table: every cell of
// 4 x 4 x 4 colour values lists the few palette
// colours that can be nearest to some colour of the cell, and a look-up
// measures only those. Once built it is only read, so mappings on several
// threads may share it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "palette.h"

class TExactNearest {
 public:
  // From the first colour_count colours of the table (none: every colour maps to 0).
  TExactNearest(const std::array<TPaletteColour, max_palette_colours>& colours, std::int32_t colour_count);

  // Whether the table answers for exactly these colours.
  bool built_for(const TPalette& palette) const;

  std::uint8_t nearest(std::uint32_t red, std::uint32_t green, std::uint32_t blue) const {
    const std::uint32_t cell = (red >> 2) << 12 | (green >> 2) << 6 | blue >> 2;
    std::uint32_t k = cell_first_[cell];
    const std::uint32_t end = cell_first_[cell + 1];
    if (end - k <= 1) return end == k ? 0 : candidates_[k].index;
    // Lists of several are padded to groups of four with copies of their
    // first candidate (never strictly nearer than itself), so that the
    // comparisons run without branches.
    std::int32_t best_distance = 0x7fffffff;
    std::uint8_t best = 0;
    for (; k < end; k += 4)
      for (std::uint32_t j = k; j < k + 4; ++j) {
        const TCandidate& c = candidates_[j];
        const std::int32_t dr = static_cast<std::int32_t>(red) - c.red;
        const std::int32_t dg = static_cast<std::int32_t>(green) - c.green;
        const std::int32_t db = static_cast<std::int32_t>(blue) - c.blue;
        const std::int32_t d = dr * dr + dg * dg + db * db;
        // Candidates are in ascending index order: the first of equals stays.
        const bool nearer = d < best_distance;
        best_distance = nearer ? d : best_distance;
        best = nearer ? c.index : best;
      }
    return best;
  }

 private:
  struct TCandidate {
    std::uint8_t index, red, green, blue;
  };
  std::array<TPaletteColour, max_palette_colours> colours_{};
  std::int32_t colour_count_ = 0;
  // Cells of 4 x 4 x 4 colour values, (red div 4) * 4096 + (green div 4) * 64 + blue div 4.
  static constexpr std::int32_t exact_cells = 64 * 64 * 64;
  std::vector<std::uint32_t> cell_first_;  // exact_cells + 1: each cell's candidates start
  std::vector<TCandidate> candidates_;
};

// The exact table of the palette's current colours, built (and kept in the
// palette) when there is none yet or the colours changed since. Not for
// several threads at once unless the table is known to be current.
std::shared_ptr<const TExactNearest> palette_exact_nearest(TPalette& palette);
