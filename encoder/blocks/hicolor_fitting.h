// The colours of a 16-bit movie's block codes fitted to a source block: for
// every code the encoder writes at this depth, the 15-bit colours (and the
// pattern) that draw the block with a small squared error against the
// source. The patterns are fitted by a step of k-means (Lloyd's method)
// from a start fixed by the pixels' brightness, so that the result depends
// on the block alone.
#pragma once

#include <array>
#include <cstdint>

#include "blocks/hicolor_blocks.h"

// One 8x8 block of the source frame: red, green, blue (8 bits) for each
// pixel, raster order.
struct TSourceBlock {
  std::array<std::int32_t, 192> rgb{};
};
// frame: W*H pixels of three bytes, top row first; offset: the block's
// top-left pixel.
void read_source_block(const std::uint8_t* frame, std::int32_t width, std::int32_t offset, TSourceBlock& block);

// Squared error of drawing pixel p (0..63) in colour c.
inline std::int32_t colour_error(const TSourceBlock& source, int p, TColour15 c) {
  const std::int32_t dr = source.rgb[static_cast<std::size_t>(3 * p)] - red8(c);
  const std::int32_t dg = source.rgb[static_cast<std::size_t>(3 * p + 1)] - green8(c);
  const std::int32_t db = source.rgb[static_cast<std::size_t>(3 * p + 2)] - blue8(c);
  return dr * dr + dg * dg + db * db;
}
// Squared error of the 8x8 block of a picture at `at` (row stride W); stops
// summing once the sum reaches limit and returns it.
std::int32_t picture_error(const TSourceBlock& source, const TColour15* at, std::int32_t stride,
                           std::int32_t limit);

// Each fills its block or blocks (code, layout, colours, map or pixels) and
// gives the error against source.
std::int32_t fit_solid(const TSourceBlock& source, THicolorBlock& block);
std::int32_t fit_quad_solid(const TSourceBlock& source, THicolorBlock& block);
std::int32_t fit_half_res(const TSourceBlock& source, THicolorBlock& block);
// The block's pixels as the frame's 15-bit picture has them (at: its
// top-left pixel, row stride W).
std::int32_t fit_raw(const TSourceBlock& source, const TColour15* at, std::int32_t stride, THicolorBlock& block);
// Two colours (code 0x7) and four colours (code 0x9) with a pattern of
// pixels or of 2x2 cells, fitted together; errors[0] and errors[1] receive
// their errors.
void fit_two_and_four_colour(const TSourceBlock& source, THicolorLayout layout, THicolorBlock& two,
                             THicolorBlock& four, std::int32_t errors[2]);
// Two (code 0x8) and four (code 0xA) colours a quadrant, fitted together.
void fit_quad_two_and_four_colour(const TSourceBlock& source, THicolorBlock& two, THicolorBlock& four,
                                  std::int32_t errors[2]);
