#include "colours/pixel_mapping.h"

#include <array>
#include <limits>
#include <new>
#include <vector>

#include "colours/exact_mapping.h"

// ---- constant tables ----------------------------------------------------------

namespace {

constexpr std::int32_t max_distance = std::numeric_limits<std::int32_t>::max();

// clamp(x, 0, 255) for x from -256 to 768, element x + 256.
constexpr std::int32_t range_limit_offset = 256;
constexpr std::array<std::uint8_t, 1025> make_range_limit_table() {
  std::array<std::uint8_t, 1025> t{};
  for (std::int32_t x = -256; x <= 768; ++x)
    t[x + range_limit_offset] = static_cast<std::uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
  return t;
}
constexpr std::array<std::uint8_t, 1025> range_limit_table = make_range_limit_table();

// The Floyd-Steinberg shares of an error e (-255..255, element e + 255):
// 7/16 ahead, 3/16 below behind, 5/16 below, each truncated toward zero, and
// the remainder below ahead, so that the four shares add up to e exactly.
struct TErrorShares {
  std::int16_t ahead, below_behind, below, below_ahead;  // T7, T3, T5, T1
};
constexpr std::array<TErrorShares, error_limit_entries> make_weight_tables() {
  std::array<TErrorShares, error_limit_entries> t{};
  for (std::int32_t e = -255; e <= 255; ++e) {
    const std::int32_t t7 = 7 * e / 16, t3 = 3 * e / 16, t5 = 5 * e / 16;  // C++ division truncates
    t[e + 255] = TErrorShares{static_cast<std::int16_t>(t7), static_cast<std::int16_t>(t3),
                              static_cast<std::int16_t>(t5), static_cast<std::int16_t>(e - t7 - t5 - t3)};
  }
  return t;
}
constexpr std::array<TErrorShares, error_limit_entries> weight_tables = make_weight_tables();

}  // namespace

std::int32_t error_limit_value(std::int32_t e) {
  const std::int32_t magnitude = e < 0 ? -e : e;
  const std::int32_t sign = e < 0 ? -1 : 1;
  if (magnitude < 16) return e;
  if (magnitude < 48) return sign * (16 + (magnitude - 16) / 2);
  return sign * 32;
}

namespace {

void make_error_limit(TPalette& palette) {
  palette.error_limit.reset(new (std::nothrow) std::int32_t[error_limit_entries]);
  if (!palette.error_limit) throw TPaletteAllocFailure();
  for (std::int32_t e = -255; e <= 255; ++e) palette.error_limit[e + 255] = error_limit_value(e);
}

// ---- filling the nearest-colour cache -----------------------------------------

// A cache block: 8 red x 8 green x 4 blue cells, 32 component values a side.
constexpr std::int32_t block_red = 8, block_green = 8, block_blue = 4;
constexpr std::int32_t block_cells = block_red * block_green * block_blue;  // 256

// Smallest and largest weighted square distance, on one axis, between the
// component x and the cell centres lo..hi of the block.
struct TAxisParts {
  std::int32_t smallest, largest;
};
TAxisParts axis_parts(std::int32_t x, std::int32_t lo, std::int32_t hi, std::int32_t weight) {
  auto square = [weight](std::int32_t d) { return (weight * d) * (weight * d); };
  if (x < lo) return {square(x - lo), square(x - hi)};
  if (x > hi) return {square(x - hi), square(x - lo)};
  const std::int32_t centre = (lo + hi) / 2;
  return {0, x <= centre ? square(x - hi) : square(x - lo)};
}

// The colours that can be the nearest to some cell centre of the block whose
// first centre is (m0, m1, m2): every colour whose smallest distance does not
// exceed the smallest of all largest distances, in ascending index order.
// A colour left out is strictly farther than another one from every centre.
std::int32_t candidate_colours(const TPalette& palette, std::int32_t m0, std::int32_t m1, std::int32_t m2,
                               std::array<std::int32_t, max_palette_colours>& candidates) {
  const std::int32_t count = palette.colour_count;
  std::array<std::int32_t, max_palette_colours> smallest;
  std::int32_t limit = max_distance;
  for (std::int32_t i = 0; i < count; ++i) {
    const TPaletteColour& c = palette.colour_table[i];
    const TAxisParts r = axis_parts(c.red, m0, m0 + 28, 2);
    const TAxisParts g = axis_parts(c.green, m1, m1 + 28, 3);
    const TAxisParts b = axis_parts(c.blue, m2, m2 + 24, 1);
    smallest[i] = r.smallest + g.smallest + b.smallest;
    const std::int32_t largest = r.largest + g.largest + b.largest;
    if (largest < limit) limit = largest;
  }
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < count; ++i)
    if (smallest[i] <= limit) candidates[n++] = i;
  return n;
}

// The three weighted squares of one axis at every cell centre of the block,
// stepped with additions only: d(i + 1) = d(i) + step, the step growing by a
// constant. start_difference is first centre minus the colour's component.
template <std::int32_t cells>
void axis_squares(std::int32_t start_difference, std::int32_t weight, std::int32_t spacing,
                  std::int32_t* squares) {
  const std::int32_t d0 = weight * start_difference;
  std::int32_t d = d0 * d0;
  // (w (x + s i))^2 steps by 2 w^2 s x + w^2 s^2 (2 i + 1).
  const std::int32_t w2s = weight * weight * spacing;
  std::int32_t step = 2 * w2s * start_difference + w2s * spacing;
  const std::int32_t growth = 2 * w2s * spacing;
  for (std::int32_t i = 0; i < cells; ++i) {
    squares[i] = d;
    d += step;
    step += growth;
  }
}

// The nearest candidate of every cell centre of the block (cells in the order
// i0 * 32 + i1 * 4 + i2). A candidate replaces the best so far only when it is
// strictly nearer, so ties go to the lower palette index.
void nearest_in_block(const TPalette& palette, std::int32_t m0, std::int32_t m1, std::int32_t m2,
                      const std::int32_t* candidates, std::int32_t candidate_count,
                      std::array<std::int32_t, block_cells>& best) {
  alignas(32) std::array<std::int32_t, block_cells> best_distance;
  best_distance.fill(max_distance);
  best.fill(0);
  for (std::int32_t k = 0; k < candidate_count; ++k) {
    const std::int32_t index = candidates[k];
    const TPaletteColour& c = palette.colour_table[index];
    std::int32_t red[block_red], green[block_green], blue[block_blue];
    axis_squares<block_red>(m0 - c.red, 2, 4, red);
    axis_squares<block_green>(m1 - c.green, 3, 4, green);
    axis_squares<block_blue>(m2 - c.blue, 1, 8, blue);
    alignas(32) std::int32_t green_blue[block_green * block_blue];
    for (std::int32_t i1 = 0; i1 < block_green; ++i1)
      for (std::int32_t i2 = 0; i2 < block_blue; ++i2) green_blue[i1 * block_blue + i2] = green[i1] + blue[i2];
    for (std::int32_t i0 = 0; i0 < block_red; ++i0) {
      std::int32_t* distance = &best_distance[i0 * 32];
      std::int32_t* colour = &best[i0 * 32];
      const std::int32_t r = red[i0];
      // Branch-free so that the compiler can run the 32 cells side by side.
      for (std::int32_t j = 0; j < 32; ++j) {
        const std::int32_t d = r + green_blue[j];
        const bool nearer = d < distance[j];
        distance[j] = nearer ? d : distance[j];
        colour[j] = nearer ? index : colour[j];
      }
    }
  }
}

// Cache lookup: the index + 1 of the cell's nearest colour, filling its block first.
inline std::uint32_t cached_index(TPalette& palette, std::uint32_t* cache, std::int32_t cell) {
  std::uint32_t value = cache[cell];
  if (value == 0) {
    fill_map_block(palette, cell);
    value = cache[cell];
  }
  return value - 1;
}

}  // namespace

void fill_map_block(TPalette& palette, std::int32_t cell) {
  const std::int32_t c0 = cell >> 11, c1 = (cell >> 5) & 63, c2 = cell & 31;
  const std::int32_t o0 = c0 - c0 % block_red, o1 = c1 - c1 % block_green, o2 = c2 - c2 % block_blue;
  const std::int32_t m0 = o0 * 4 + 2, m1 = o1 * 4 + 2, m2 = o2 * 8 + 4;
  std::array<std::int32_t, max_palette_colours> candidates;
  const std::int32_t candidate_count = candidate_colours(palette, m0, m1, m2, candidates);
  std::array<std::int32_t, block_cells> best;
  nearest_in_block(palette, m0, m1, m2, candidates.data(), candidate_count, best);
  std::uint32_t* cache = palette.histogram.get();
  for (std::int32_t i0 = 0; i0 < block_red; ++i0)
    for (std::int32_t i1 = 0; i1 < block_green; ++i1)
      for (std::int32_t i2 = 0; i2 < block_blue; ++i2)
        cache[cell_of(o0 + i0, o1 + i1, o2 + i2)] = static_cast<std::uint32_t>(best[i0 * 32 + i1 * 4 + i2] + 1);
}

std::uint8_t palette_nearest(TPalette& palette, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  if (palette.refined) return palette_exact_nearest(palette)->nearest(red, green, blue);
  return static_cast<std::uint8_t>(cached_index(palette, palette.histogram.get(), cell_of_colour(red, green, blue)));
}

// ---- the three mappings -------------------------------------------------------

void palette_map(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                 std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (palette.refined) {
    const auto exact = palette_exact_nearest(palette);
    exact->map(source, destination, count);
    return;
  }
  std::uint32_t* cache = palette.histogram.get();
  for (std::size_t i = 0; i < count; ++i, source += 3)
    destination[i] = static_cast<std::uint8_t>(cached_index(palette, cache, cell_of_colour(source[0], source[1], source[2])));
}

void palette_map_half(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  std::uint32_t* cache = palette.histogram.get();
  const auto exact_table = palette.refined ? palette_exact_nearest(palette) : nullptr;
  TExactNearest* exact = exact_table.get();
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::int32_t y = 0; y + 1 < height; y += 2) {
    const std::uint8_t* top = source + static_cast<std::size_t>(y) * w * 3;
    const std::uint8_t* bottom = top + w * 3;
    std::uint8_t* out_top = destination + static_cast<std::size_t>(y) * w;
    std::uint8_t* out_bottom = out_top + w;
    for (std::size_t x = 0; x + 1 < w; x += 2) {
      const std::uint8_t* a = top + 3 * x;
      const std::uint8_t* b = bottom + 3 * x;
      const std::uint32_t red = a[0] + a[3] + b[0] + b[3];
      const std::uint32_t green = a[1] + a[4] + b[1] + b[4];
      const std::uint32_t blue = a[2] + a[5] + b[2] + b[5];
      // The cell of the truncated average colour, or that colour itself.
      const std::uint8_t index =
          exact ? exact->nearest(red >> 2, green >> 2, blue >> 2)
                : static_cast<std::uint8_t>(cached_index(palette, cache, cell_of(red >> 4, green >> 4, blue >> 5)));
      out_top[x] = out_top[x + 1] = out_bottom[x] = out_bottom[x + 1] = index;
    }
  }
}

namespace {

// The accumulated error of one pixel, all three components.
struct TPixelError {
  std::int32_t red, green, blue;
};

// The shares of one component as the scan carries them. Along a row each
// entry of the next row receives, in this order, "below ahead" from the pixel
// before, "below" from its own pixel and "below behind" from the pixel after;
// "ahead" goes to the next pixel of the same row. Keeping the pending sums in
// registers gives exactly the sums of the row arrays, one store per entry.
struct TComponentShares {
  std::int32_t ahead = 0;         // added to the next pixel's error
  std::int32_t pending_here = 0;  // next-row entry of this pixel: below ahead (+ below, once spread)
  std::int32_t pending_behind = 0;  // next-row entry behind: still waits for its below behind
};

// Spreads the error e of one component; returns the finished next-row entry
// behind the pixel.
inline std::int32_t spread_error(TComponentShares& c, std::int32_t e) {
  const TErrorShares& share = weight_tables[e + 255];
  const std::int32_t finished_behind = c.pending_behind + share.below_behind;
  c.pending_behind = c.pending_here + share.below;
  c.pending_here = share.below_ahead;  // the first share that entry gets in the row
  c.ahead = share.ahead;
  return finished_behind;
}

// One row in direction d (+1 or -1). this_row holds the errors carried into
// the row; next_row receives the errors for the following row. Pixel x uses
// entry x + 1; the border entries 0 and width + 1 are never read, so the
// shares falling there are dropped.
void dither_row(TPalette& palette, TExactNearest* exact, const std::uint8_t* in, std::uint8_t* out,
                std::int32_t width, std::int32_t d,
                const TPixelError* this_row, TPixelError* next_row) {
  const std::int32_t* limit = palette.error_limit.get() + 255;
  const std::uint8_t* clamp = range_limit_table.data() + range_limit_offset;
  std::uint32_t* cache = palette.histogram.get();
  TComponentShares red_shares, green_shares, blue_shares;
  std::int32_t x = d > 0 ? 0 : width - 1;
  for (std::int32_t n = 0; n < width; ++n, x += d) {
    const std::int32_t s = x + 1;
    const std::uint8_t* pixel = in + 3 * static_cast<std::size_t>(x);
    const TPixelError& error = this_row[s];
    const std::int32_t red = clamp[pixel[0] + limit[error.red + red_shares.ahead]];
    const std::int32_t green = clamp[pixel[1] + limit[error.green + green_shares.ahead]];
    const std::int32_t blue = clamp[pixel[2] + limit[error.blue + blue_shares.ahead]];
    const std::uint32_t index =
        exact ? exact->nearest(red, green, blue) : cached_index(palette, cache, cell_of_colour(red, green, blue));
    out[x] = static_cast<std::uint8_t>(index);
    const TPaletteColour& chosen = palette.colour_table[index];
    const std::int32_t behind_red = spread_error(red_shares, red - chosen.red);
    const std::int32_t behind_green = spread_error(green_shares, green - chosen.green);
    const std::int32_t behind_blue = spread_error(blue_shares, blue - chosen.blue);
    if (n > 0) next_row[s - d] = TPixelError{behind_red, behind_green, behind_blue};
  }
  // The last pixel's own entry: below ahead of the one before plus its below.
  if (width > 0) {
    const std::int32_t s = x - d + 1;
    next_row[s] = TPixelError{red_shares.pending_behind, green_shares.pending_behind, blue_shares.pending_behind};
  }
}

}  // namespace

void palette_map_dither(TPalette& palette, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan) {
  if (!palette.error_limit) make_error_limit(palette);
  if (width <= 0 || height <= 0) return;
  // Two rows of errors, width + 2 entries, all zero at the start of a call:
  // no error is carried from one picture to the next.
  std::vector<TPixelError> rows;
  try {
    rows.assign(2 * (static_cast<std::size_t>(width) + 2), TPixelError{0, 0, 0});
  } catch (const std::bad_alloc&) {
    throw TPaletteAllocFailure();
  }
  TPixelError* this_row = rows.data();
  TPixelError* next_row = rows.data() + width + 2;
  const std::size_t w = static_cast<std::size_t>(width);
  const auto exact_table = palette.refined ? palette_exact_nearest(palette) : nullptr;
  TExactNearest* exact = exact_table.get();
  // Serpentine: the first row scanned runs left to right, then alternately.
  std::int32_t d = 1;
  for (std::int32_t i = 0; i < height; ++i) {
    const std::size_t y = static_cast<std::size_t>(scan == TDitherScan::top_row_first ? i : height - 1 - i);
    dither_row(palette, exact, source + y * w * 3, destination + y * w, width, d, this_row, next_row);
    std::swap(this_row, next_row);
    d = -d;
  }
}
