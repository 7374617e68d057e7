// Mapping pictures onto the palette: plain nearest-colour mapping, a
// half-resolution mapping (one index per 2 x 2 square) and Floyd-Steinberg
// error diffusion with a serpentine scan. All three find the nearest colour of
// a cell through the cache in the palette's histogram array, filled one block
// of 8 x 8 x 4 cells at a time; a refined palette (palette_refinement.h)
// instead gives every colour its truly nearest palette colour (exact_mapping.h),
// the half-resolution mapping that of the truncated average colour.
//
// Source pictures: width * height pixels of 3 bytes red, green, blue, rows
// without gaps. Destination: width * height palette indices in the same row
// order. Mapping writes the cache, so a palette maps on one thread at a time.
// A palette without colours maps every pixel to index 0.
#pragma once

#include <cstdint>

#include "colours/palette.h"

void palette_map(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t height);

// width and height even.
void palette_map_half(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t height);

// Which row the serpentine scan starts from (left to right); the errors of a
// row spread into the row scanned after it.
enum class TDitherScan : std::uint8_t { top_row_first, bottom_row_first };

// Builds the palette's error-limit table on the first call. Throws
// TPaletteAllocFailure when memory is short.
void palette_map_dither(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan = TDitherScan::top_row_first);

// The cached nearest colour of one colour (fills its block when needed).
std::uint8_t palette_nearest(TPalette& palette, std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Internal stages, for tests.
// Fills the cache block holding the given cell.
void fill_map_block(TPalette& palette, std::int32_t cell);
// Distance between two colours: (2 dr)^2 + (3 dg)^2 + db^2.
constexpr std::int32_t colour_distance(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t r2,
                                       std::int32_t g2, std::int32_t b2) {
  return (2 * (r - r2)) * (2 * (r - r2)) + (3 * (g - g2)) * (3 * (g - g2)) + (b - b2) * (b - b2);
}
// error-limit(e) for e in -255..255.
std::int32_t error_limit_value(std::int32_t e);
