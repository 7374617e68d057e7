// The refined palette (-refine). Pass 1 counts the pixels on the levels the
// player shows, 6 bits a component (the movie's palette has 6 bits a
// component, and the player shows level v as 4 v + v div 16); the median cut
// runs on the cell counts summed from them, as without refinement, and its
// colours are then improved by iterations that move each colour to the mean
// of the pixels it wins, weighted by the counts, on those levels. The colour
// table then holds the very colours the player shows, and every mapping looks
// up the truly nearest of them (exact_mapping.h).
#pragma once

#include <cstdint>

#include "colours/palette.h"

// Fine counts: 64 x 64 x 64 levels, element (red div 4) * 4096 + (green div 4) * 64 + blue div 4.
constexpr std::int32_t fine_histogram_cells = 64 * 64 * 64;
constexpr std::int32_t fine_cell_of_colour(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  return static_cast<std::int32_t>((red >> 2) << 12 | (green >> 2) << 6 | blue >> 2);
}
// The colour value the player shows for the 6-bit level of a palette colour.
constexpr std::int32_t shown_value(std::int32_t level) { return level * 4 + (level >> 4); }

// Turns refinement on for the palette: fine counts from now on (palette_add_bgr
// and palette_add_rgb count there), the refinement in palette_compute, a loaded
// palette set to the colours the player shows, and exact mappings. Throws
// TPaletteAllocFailure when memory is short.
void palette_enable_refinement(TPalette& palette);

// The 64 x 64 x 32 cell counts of the fine counts (two blue levels a cell,
// a full counter staying full): the very counts pass 1 gives without refinement.
void cells_from_fine(std::uint32_t* cells, const std::uint32_t* fine);

// The counted pixels' squared red-green-blue error when each level's pixels
// (taken at the level's middle, 4 v + 1.5) are shown in the nearest palette
// colour as the player shows it.
double fine_histogram_error(const TPalette& palette, const std::uint32_t* fine);

// palette_compute of a refined palette, before the histogram is cleared and
// the table sorted. The start is the median cut of the cells of the fine
// counts or, when the table holds the last palette made (one a frame) with at
// least as many colours as the cut would give, those colours. Then the table
// moves to the levels that lower fine_histogram_error until an iteration
// gains little (a palette made again moves once); colours that win no
// pixels go where the error is largest, and a table with fewer colours than
// wanted grows while there are more occupied levels. The table then holds
// shown values, sorted, and its exact table (exact_mapping.h) has the cells
// of the counted levels made. Clears the fine counts.
void compute_refined_palette(TPalette& palette);

// Each colour of the table becomes the one the player shows for it, then the
// table is sorted (a palette loaded for a refined run).
void palette_show_as_player(TPalette& palette);
