/*
 * Approximates an 8x8 block of RGB pixels with 15-bit colours in several encodings, each fit
 * measuring the error of its own result. read_source_block fills the source that the fit functions
 * take; a fit sets the block's code, writes its colours and returns the summed colour_error, so
 * results for the same source can be compared. Encodings with a per-pixel map go through
 * fit_units, which picks colours for groups of pixels, while flat areas go through fit_area. A fit
 * leaves the fields it doesn't use as they were, so a reused THicolorBlock keeps old values there.
 */
#include "hicolor_fitting.h"

#include <algorithm>

namespace {

// Pixels fitted together: `count` units of `size` pixels each (a pixel, or
// the four pixels of a 2x2 cell); every pixel of a unit gets one colour.
struct TUnits {
  // count * size never exceeds 64, the pixels of one block.
  int count = 0;
  int size = 1;
  std::array<std::uint8_t, 64> pixels{};  // unit u: pixels[u*size .. u*size+size-1]
};

// Units of one pixel in raster order; the stored index is 8 * y + x in the whole block, even for a
// quadrant, so results can go straight into the block's map.
TUnits pixel_units(int x0, int y0, int w, int h) {
  TUnits u;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) u.pixels[static_cast<std::size_t>(u.count++)] = static_cast<std::uint8_t>(8 * y + x);
  return u;
}

// Sixteen 2x2 cells in raster order, the four pixels of a cell side by side in the list: cell 1
// holds pixels 2, 3, 10 and 11.
TUnits cell_units() {
  TUnits u;
  u.size = 4;
  int k = 0;
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx, ++u.count)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) u.pixels[static_cast<std::size_t>(k++)] = static_cast<std::uint8_t>(8 * (2 * cy + y) + 2 * cx + x);
  return u;
}

// Sums of a unit's components.
void unit_sums(const TSourceBlock& s, const TUnits& units, int u, std::int32_t sums[3]) {
  sums[0] = sums[1] = sums[2] = 0;
  for (int i = 0; i < units.size; ++i) {
    const int p = units.pixels[static_cast<std::size_t>(u * units.size + i)];
    for (int k = 0; k < 3; ++k) sums[k] += s.rgb[static_cast<std::size_t>(3 * p + k)];
  }
}

std::int32_t unit_error(const TSourceBlock& s, const TUnits& units, int u, TColour15 c) {
  std::int32_t e = 0;
  for (int i = 0; i < units.size; ++i) e += colour_error(s, units.pixels[static_cast<std::size_t>(u * units.size + i)], c);
  return e;
}

// The 15-bit colour nearest a mean: sums over n pixels.
TColour15 mean_colour(const std::int64_t sums[3], std::int64_t n) {
  // Rounds halves up: a sum of 10 over 4 pixels gives 24 / 8 = 3. The sums must not be negative,
  // as the division truncates towards zero.
  auto mean = [n](std::int64_t sum) { return static_cast<std::int32_t>((2 * sum + n) / (2 * n)); };
  return colour15(mean(sums[0]), mean(sums[1]), mean(sums[2]));
}

// k colours (1..4) for the units by Lloyd's method; every unit's value
// (0..k-1) goes to values[u]. Returns the error of drawing the units so.
std::int32_t fit_units(const TSourceBlock& s, const TUnits& units, int k, TColour15* colours, std::uint8_t* values) {
  std::array<std::int32_t, 64 * 3> unit_rgb{};  // unit means, 8 bits a component
  std::array<std::int32_t, 64> brightness{};
  for (int u = 0; u < units.count; ++u) {
    std::int32_t sums[3];
    unit_sums(s, units, u, sums);
    for (int c = 0; c < 3; ++c) unit_rgb[static_cast<std::size_t>(3 * u + c)] = sums[c] / units.size;
    // Left undivided, since units of equal size rank the same by sum as by mean.
    brightness[static_cast<std::size_t>(u)] = sums[0] + sums[1] + sums[2];
  }
  // The start: the units at evenly spaced ranks of brightness.
  std::array<std::uint8_t, 64> order{};
  for (int u = 0; u < units.count; ++u) order[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>(u);
  // Stable, so equally bright units keep their raster order and the start doesn't depend on the
  // library's sort.
  std::stable_sort(order.begin(), order.begin() + units.count,
                   [&](std::uint8_t a, std::uint8_t b) { return brightness[a] < brightness[b]; });
  std::int32_t centre[4][3];
  for (int j = 0; j < k; ++j) {
    // The middle rank of each of k equal shares: 16 units and k = 4 give ranks 2, 6, 10 and 14.
    // The rank stays below units.count because 2 * j + 1 < 2 * k.
    const int u = order[static_cast<std::size_t>((2 * j + 1) * units.count / (2 * k))];
    for (int c = 0; c < 3; ++c) centre[j][c] = unit_rgb[static_cast<std::size_t>(3 * u + c)];
  }
  for (int round = 0; round < 4; ++round) {
    std::int64_t sums[4][3] = {};
    std::int64_t counts[4] = {};
    for (int u = 0; u < units.count; ++u) {
      int best = 0;
      // Above the largest possible distance, 3 * 255 * 255 = 195075, so centre 0 is always
      // accepted first; later ties stay with the lower index.
      std::int32_t best_d = 1 << 30;
      for (int j = 0; j < k; ++j) {
        std::int32_t d = 0;
        for (int c = 0; c < 3; ++c) {
          const std::int32_t v = unit_rgb[static_cast<std::size_t>(3 * u + c)] - centre[j][c];
          d += v * v;
        }
        if (d < best_d) {
          best_d = d;
          best = j;
        }
      }
      for (int c = 0; c < 3; ++c) sums[best][c] += unit_rgb[static_cast<std::size_t>(3 * u + c)];
      ++counts[best];
    }
    // A centre that attracted no unit stays where it was, which also avoids a division by zero.
    for (int j = 0; j < k; ++j)
      if (counts[j] > 0)
        for (int c = 0; c < 3; ++c) centre[j][c] = static_cast<std::int32_t>((2 * sums[j][c] + counts[j]) / (2 * counts[j]));
  }
  for (int j = 0; j < k; ++j) colours[j] = colour15(centre[j][0], centre[j][1], centre[j][2]);
  // The final values by the exact error of the 15-bit colours.
  std::int32_t total = 0;
  // Assigned afresh because reducing the centres to 15 bits can change which one is nearest, and
  // because the error is now summed over the unit's real pixels instead of its mean.
  for (int u = 0; u < units.count; ++u) {
    int best = 0;
    std::int32_t best_e = unit_error(s, units, u, colours[0]);
    for (int j = 1; j < k; ++j) {
      const std::int32_t e = unit_error(s, units, u, colours[j]);
      if (e < best_e) {
        best_e = e;
        best = j;
      }
    }
    values[u] = static_cast<std::uint8_t>(best);
    total += best_e;
  }
  return total;
}

// The mean colour of a w x h area and its error.
std::int32_t fit_area(const TSourceBlock& s, int x0, int y0, int w, int h, TColour15& colour) {
  std::int64_t sums[3] = {};
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) sums[c] += s.rgb[static_cast<std::size_t>(3 * (8 * y + x) + c)];
  // Set before the error is measured, so the error includes the loss from rounding to 15 bits.
  colour = mean_colour(sums, std::int64_t{w} * h);
  std::int32_t e = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) e += colour_error(s, 8 * y + x, colour);
  return e;
}

// Payload quadrant order: top-left, bottom-left, top-right, bottom-right.
constexpr int quadrant_x[4] = {0, 0, 4, 4};
constexpr int quadrant_y[4] = {0, 4, 0, 4};

// Each quadrant gets its own k colours from colours[k * q] on, and its map values count from 0
// within that set: with k = 2, value 1 in the top-right quadrant (q = 2) means colours[5].
// block.layout is not written here.
std::int32_t fit_quadrants(const TSourceBlock& s, int k, THicolorBlock& block) {
  std::int32_t total = 0;
  for (int q = 0; q < 4; ++q) {
    const TUnits units = pixel_units(quadrant_x[q], quadrant_y[q], 4, 4);
    std::uint8_t values[16];
    total += fit_units(s, units, k, block.colours.data() + k * q, values);
    for (int i = 0; i < 16; ++i) block.map[units.pixels[static_cast<std::size_t>(i)]] = values[i];
  }
  return total;
}

// The map gets a value for each of the 64 pixels in either layout; with cells, the four pixels of
// a cell repeat the same one.
std::int32_t fit_pattern(const TSourceBlock& s, THicolorLayout layout, int k, THicolorBlock& block) {
  block.layout = layout;
  const TUnits units = layout == THicolorLayout::cells ? cell_units() : pixel_units(0, 0, 8, 8);
  std::uint8_t values[64];
  const std::int32_t error = fit_units(s, units, k, block.colours.data(), values);
  for (int u = 0; u < units.count; ++u)
    for (int i = 0; i < units.size; ++i) block.map[units.pixels[static_cast<std::size_t>(u * units.size + i)]] = values[u];
  return error;
}

}  // namespace

void read_source_block(const std::uint8_t* frame, std::int32_t width, std::int32_t offset, TSourceBlock& block) {
  for (int y = 0; y < 8; ++y) {
    // offset is the block's top-left pixel and width the row length, both in pixels of three
    // bytes. Widening before the multiplication keeps large frames from overflowing 32 bits.
    const std::uint8_t* row = frame + 3 * (static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(y) * width);
    for (int i = 0; i < 24; ++i) block.rgb[static_cast<std::size_t>(24 * y + i)] = row[i];
  }
}

// Stops between rows once the error reaches limit, so a result of limit or more may be a partial
// sum and says only that the picture is not below it.
std::int32_t picture_error(const TSourceBlock& source, const TColour15* at, std::int32_t stride, std::int32_t limit) {
  std::int32_t e = 0;
  for (int y = 0; y < 8 && e < limit; ++y)
    for (int x = 0; x < 8; ++x) e += colour_error(source, 8 * y + x, at[static_cast<std::ptrdiff_t>(y) * stride + x]);
  return e;
}

std::int32_t fit_solid(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0xE;
  return fit_area(source, 0, 0, 8, 8, block.colours[0]);
}

std::int32_t fit_quad_solid(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0xD;
  std::int32_t e = 0;
  // Row by row here, so q = 1 is top-right, unlike quadrant_x and quadrant_y, where it is
  // bottom-left.
  for (int q = 0; q < 4; ++q) e += fit_area(source, 4 * (q & 1), 4 * (q >> 1), 4, 4, block.colours[static_cast<std::size_t>(q)]);
  return e;
}

std::int32_t fit_half_res(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0xC;
  std::int32_t e = 0;
  // The low two bits of c give the column and the rest the row: c = 6 starts at x = 4, y = 2.
  for (int c = 0; c < 16; ++c) e += fit_area(source, 2 * (c & 3), 2 * (c >> 2), 2, 2, block.pixels[static_cast<std::size_t>(c)]);
  return e;
}

// Searches for nothing: the colours at `at` are copied as they stand, with stride counted in
// colours, and the error is theirs against the source.
std::int32_t fit_raw(const TSourceBlock& source, const TColour15* at, std::int32_t stride, THicolorBlock& block) {
  block.code = 0xB;
  std::int32_t e = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const TColour15 c = at[static_cast<std::ptrdiff_t>(y) * stride + x];
      block.pixels[static_cast<std::size_t>(8 * y + x)] = c;
      e += colour_error(source, 8 * y + x, c);
    }
  return e;
}

std::int32_t fit_two_colour(const TSourceBlock& source, THicolorLayout layout, THicolorBlock& block) {
  block.code = 0x7;
  return fit_pattern(source, layout, 2, block);
}

std::int32_t fit_four_colour(const TSourceBlock& source, THicolorLayout layout, THicolorBlock& block) {
  block.code = 0x9;
  return fit_pattern(source, layout, 4, block);
}

std::int32_t fit_quad_two_colour(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0x8;
  return fit_quadrants(source, 2, block);
}

// Four sets of four colours, so block.colours must have room for 16.
std::int32_t fit_quad_four_colour(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0xA;
  return fit_quadrants(source, 4, block);
}
