// Colour reduction of pass 1: a histogram of pixel counts on the 64 x 64 x 32
// colour cube, reduced by a median-cut box splitting to at most wanted_colours
// boxes, each of which becomes the pixel-weighted mean of its cell centres.
// Distances weigh red 2, green 3, blue 1 per unit of component value.
#pragma once

#include <cstdint>

#include "colours/palette.h"

// A box of cells (inclusive ranges) of the median cut.
struct TColourBox {
  std::int32_t c0_min = 0, c0_max = 0;  // red cells 0..63
  std::int32_t c1_min = 0, c1_max = 0;  // green cells 0..63
  std::int32_t c2_min = 0, c2_max = 0;  // blue cells 0..31
  std::int32_t spread = 0;              // (dc0*8)^2 + (dc1*12)^2 + (dc2*8)^2
  std::int32_t occupied_cells = 0;      // cells of the box with a non-zero counter
};

// Adds width * height pixels of 3 bytes, rows without gaps: blue, green, red
// (the work picture, border included) ...
void palette_add_bgr(TPalette& palette, const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
// ... or red, green, blue (rgb_frame, for the palette per frame).
void palette_add_rgb(TPalette& palette, const std::uint8_t* pixels, std::int32_t width, std::int32_t height);
// palette_add_bgr into a histogram of the caller's (histogram_cells counters).
void histogram_add_bgr(std::uint32_t* histogram, const std::uint8_t* pixels, std::int32_t width,
                       std::int32_t height);

// The same on the fine counts of a refined palette (fine_histogram_cells).
void fine_histogram_add_bgr(std::uint32_t* fine, const std::uint8_t* pixels, std::int32_t width,
                            std::int32_t height);

// Median cut of the histogram into the colour table, then clears the
// histogram and sorts the table. An empty histogram gives no colours. A
// refined palette (palette_refinement.h) takes the cells from its fine counts
// and refines the median cut's colours before both counts are cleared.
void palette_compute(TPalette& palette);

std::uint32_t* palette_histogram(TPalette& palette);
void palette_clear_histogram(std::uint32_t* histogram);  // all histogram_cells to 0

// Exchange sort by ascending red + green + blue.
void sort_palette(TPalette& palette);

// The stages of palette_compute, for tests. histogram: histogram_cells counters.
void shrink_box(const std::uint32_t* histogram, TColourBox& box);
std::int32_t split_boxes(const std::uint32_t* histogram, TColourBox* boxes, std::int32_t n, std::int32_t wanted);
TPaletteColour box_mean_colour(const std::uint32_t* histogram, const TColourBox& box);
// Sets colour_count and colour_table from the histogram (no clearing, no sort).
void build_palette(TPalette& palette);
