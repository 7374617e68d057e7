#include "colours/pixel_mapping.h"

#include <array>
#include <new>
#include <vector>

#include "colours/exact_mapping.h"

// ---- constant tables ----------------------------------------------------------

namespace {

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

using TColourTable = std::array<TPaletteColour, max_palette_colours>;

}  // namespace

// ---- plain and half-resolution mapping ----------------------------------------

void palette_map(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                 std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (const TExactNearest* exact = mapper.exact()) {
    for (std::size_t i = 0; i < count; ++i, source += 3)
      destination[i] = exact->nearest_made(source[0], source[1], source[2]);
    return;
  }
  const std::uint8_t* cells = mapper.cell_nearest();
  for (std::size_t i = 0; i < count; ++i, source += 3)
    destination[i] = cells[cell_of_colour(source[0], source[1], source[2])];
}

void palette_map(TLazyPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                 std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (const auto exact = mapper.exact()) {
    exact->map(source, destination, count);
    return;
  }
  for (std::size_t i = 0; i < count; ++i, source += 3)
    destination[i] = mapper.cell_nearest(cell_of_colour(source[0], source[1], source[2]));
}

void palette_map_half(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0) return;
  const std::uint8_t* cells = mapper.cell_nearest();
  const TExactNearest* exact = mapper.exact();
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
      const std::uint8_t index = exact ? exact->nearest_made(red >> 2, green >> 2, blue >> 2)
                                       : cells[cell_of(static_cast<std::int32_t>(red >> 4),
                                                       static_cast<std::int32_t>(green >> 4),
                                                       static_cast<std::int32_t>(blue >> 5))];
      out_top[x] = out_top[x + 1] = out_bottom[x] = out_bottom[x + 1] = index;
    }
  }
}

// ---- Floyd-Steinberg ----------------------------------------------------------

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
// nearest(red, green, blue) gives a colour's palette index.
template <class TNearest>
void dither_row(const TColourTable& colours, TNearest& nearest, const std::uint8_t* in, std::uint8_t* out,
                std::int32_t width, std::int32_t d, const TPixelError* this_row, TPixelError* next_row) {
  const std::int32_t* limit = error_limit_table.data() + 255;
  const std::uint8_t* clamp = range_limit_table.data() + range_limit_offset;
  TComponentShares red_shares, green_shares, blue_shares;
  std::int32_t x = d > 0 ? 0 : width - 1;
  for (std::int32_t n = 0; n < width; ++n, x += d) {
    const std::int32_t s = x + 1;
    const std::uint8_t* pixel = in + 3 * static_cast<std::size_t>(x);
    const TPixelError& error = this_row[s];
    const std::int32_t red = clamp[pixel[0] + limit[error.red + red_shares.ahead]];
    const std::int32_t green = clamp[pixel[1] + limit[error.green + green_shares.ahead]];
    const std::int32_t blue = clamp[pixel[2] + limit[error.blue + blue_shares.ahead]];
    const std::uint8_t index = nearest(static_cast<std::uint32_t>(red), static_cast<std::uint32_t>(green),
                                       static_cast<std::uint32_t>(blue));
    out[x] = index;
    const TPaletteColour& chosen = colours[index];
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

// The whole picture, rows in the scan's order.
template <class TNearest>
void dither_picture(const TColourTable& colours, TNearest nearest, const std::uint8_t* source,
                    std::uint8_t* destination, std::int32_t width, std::int32_t height, TDitherScan scan) {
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
  // Serpentine: the first row scanned runs left to right, then alternately.
  std::int32_t d = 1;
  for (std::int32_t i = 0; i < height; ++i) {
    const std::size_t y = static_cast<std::size_t>(scan == TDitherScan::top_row_first ? i : height - 1 - i);
    dither_row(colours, nearest, source + y * w * 3, destination + y * w, width, d, this_row, next_row);
    std::swap(this_row, next_row);
    d = -d;
  }
}

}  // namespace

void palette_map_dither(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan) {
  if (const TExactNearest* exact = mapper.exact()) {
    dither_picture(
        mapper.colours(),
        [exact](std::uint32_t red, std::uint32_t green, std::uint32_t blue) { return exact->nearest_made(red, green, blue); },
        source, destination, width, height, scan);
    return;
  }
  const std::uint8_t* cells = mapper.cell_nearest();
  dither_picture(
      mapper.colours(),
      [cells](std::uint32_t red, std::uint32_t green, std::uint32_t blue) { return cells[cell_of_colour(red, green, blue)]; },
      source, destination, width, height, scan);
}

void palette_map_dither(TLazyPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan) {
  const TColourTable& colours = mapper.palette().colour_table;
  if (const auto exact = mapper.exact()) {
    dither_picture(
        colours,
        [&exact](std::uint32_t red, std::uint32_t green, std::uint32_t blue) { return exact->nearest(red, green, blue); },
        source, destination, width, height, scan);
    return;
  }
  dither_picture(
      colours,
      [&mapper](std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
        return mapper.cell_nearest(cell_of_colour(red, green, blue));
      },
      source, destination, width, height, scan);
}
