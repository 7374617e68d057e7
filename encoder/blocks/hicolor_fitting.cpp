#include "blocks/hicolor_fitting.h"

#include <algorithm>

namespace {

// Pixels fitted together: `count` units of `size` pixels each (a pixel, or
// the four pixels of a 2x2 cell); every pixel of a unit gets one colour.
struct TUnits {
  int count = 0;
  int size = 1;
  std::array<std::uint8_t, 64> pixels{};  // unit u: pixels[u*size .. u*size+size-1]
};

TUnits pixel_units(int x0, int y0, int w, int h) {
  TUnits u;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) u.pixels[static_cast<std::size_t>(u.count++)] = static_cast<std::uint8_t>(8 * y + x);
  return u;
}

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

// The 15-bit colour nearest a mean: sums over n pixels.
TColour15 mean_colour(const std::int32_t sums[3], std::int32_t n) {
  auto mean = [n](std::int32_t sum) { return (2 * sum + n) / (2 * n); };
  return colour15(mean(sums[0]), mean(sums[1]), mean(sums[2]));
}

// Two and four colours for the units of Size pixels, their values (0..1,
// 0..3) in values2[u], values4[u] and their errors in errors[0], errors[1].
// The start splits the units at their mean brightness (for four colours each
// half again at its own); the groups' means, taken to 15 bits, are the
// colours, and every unit then takes the colour that draws it with the least
// error (one step of Lloyd's method; a second one gains little on real
// footage for its time). Both fits share the gathering and the first split.
template <int Size>
void fit_units(const TSourceBlock& s, const TUnits& units, TColour15* colours2, std::uint8_t* values2,
               TColour15* colours4, std::uint8_t* values4, std::int32_t errors[2]) {
  const int n = units.count;
  // The units' pixels gathered one after the other, a component a plane.
  std::array<std::int16_t, 64> red{}, green{}, blue{};
  for (int i = 0; i < n * Size; ++i) {
    const std::size_t p = 3 * static_cast<std::size_t>(units.pixels[static_cast<std::size_t>(i)]);
    red[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s.rgb[p]);
    green[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s.rgb[p + 1]);
    blue[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(s.rgb[p + 2]);
  }
  std::array<std::int32_t, 64> brightness{};
  std::int32_t total_brightness = 0;
  for (int u = 0; u < n; ++u) {
    std::int32_t b = 0;
    for (int i = u * Size; i < (u + 1) * Size; ++i) b += red[static_cast<std::size_t>(i)] + green[static_cast<std::size_t>(i)] + blue[static_cast<std::size_t>(i)];
    brightness[static_cast<std::size_t>(u)] = b;
    total_brightness += b;
  }
  // The start: above or below the mean brightness (times n, to stay in
  // integers), and for four colours each half at its own mean.
  std::array<std::uint8_t, 64> halves{};
  std::int32_t half_sum[2] = {};
  std::int32_t half_count[2] = {};
  for (int u = 0; u < n; ++u) {
    const int h = brightness[static_cast<std::size_t>(u)] * n > total_brightness ? 1 : 0;
    halves[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>(h);
    half_sum[h] += brightness[static_cast<std::size_t>(u)];
    ++half_count[h];
  }
  std::array<std::uint8_t, 64> quarters{};
  for (int u = 0; u < n; ++u) {
    const int h = halves[static_cast<std::size_t>(u)];
    const bool upper = brightness[static_cast<std::size_t>(u)] * half_count[h] > half_sum[h];
    quarters[static_cast<std::size_t>(u)] = static_cast<std::uint8_t>(2 * h + (upper ? 1 : 0));
  }
  // The groups' mean colours (an empty group takes the colour of the first
  // group that has pixels), then each unit to the nearest colour by its total
  // error; returns the sum of the errors. The errors of one colour for all
  // pixels are one loop each, in 16-bit lanes, which the compiler turns into
  // vector code.
  auto fit = [&]<int K>(std::array<std::uint8_t, 64>& group, TColour15* colours, std::uint8_t* values) {
    std::int32_t g[K][3] = {};
    std::int32_t count[K] = {};
    for (int u = 0; u < n; ++u) {
      const int j = group[static_cast<std::size_t>(u)];
      for (int i = u * Size; i < (u + 1) * Size; ++i) {
        g[j][0] += red[static_cast<std::size_t>(i)];
        g[j][1] += green[static_cast<std::size_t>(i)];
        g[j][2] += blue[static_cast<std::size_t>(i)];
      }
      count[j] += Size;
    }
    int filled = 0;
    while (!count[filled]) ++filled;
    for (int j = 0; j < K; ++j) colours[j] = mean_colour(g[count[j] ? j : filled], count[count[j] ? j : filled]);
    std::array<std::int32_t, 64> e[K];
    for (int j = 0; j < K; ++j) {
      const std::int16_t cr = static_cast<std::int16_t>(red8(colours[j]));
      const std::int16_t cg = static_cast<std::int16_t>(green8(colours[j]));
      const std::int16_t cb = static_cast<std::int16_t>(blue8(colours[j]));
      std::array<std::int32_t, 64> pixel_error;
      for (int i = 0; i < n * Size; ++i) {
        const std::int32_t dr = static_cast<std::int16_t>(red[static_cast<std::size_t>(i)] - cr);
        const std::int32_t dg = static_cast<std::int16_t>(green[static_cast<std::size_t>(i)] - cg);
        const std::int32_t db = static_cast<std::int16_t>(blue[static_cast<std::size_t>(i)] - cb);
        pixel_error[static_cast<std::size_t>(i)] = dr * dr + dg * dg + db * db;
      }
      for (int u = 0; u < n; ++u) {
        std::int32_t sum = 0;
        for (int i = 0; i < Size; ++i) sum += pixel_error[static_cast<std::size_t>(u * Size + i)];
        e[j][static_cast<std::size_t>(u)] = sum;
      }
    }
    std::int32_t total = 0;
    for (int u = 0; u < n; ++u) {
      int best = 0;
      for (int j = 1; j < K; ++j)
        if (e[j][static_cast<std::size_t>(u)] < e[best][static_cast<std::size_t>(u)]) best = j;
      values[u] = static_cast<std::uint8_t>(best);
      total += e[best][static_cast<std::size_t>(u)];
    }
    return total;
  };
  errors[0] = fit.template operator()<2>(halves, colours2, values2);
  errors[1] = fit.template operator()<4>(quarters, colours4, values4);
}

void fit_units(const TSourceBlock& s, const TUnits& units, TColour15* colours2, std::uint8_t* values2,
               TColour15* colours4, std::uint8_t* values4, std::int32_t errors[2]) {
  if (units.size == 4) fit_units<4>(s, units, colours2, values2, colours4, values4, errors);
  else fit_units<1>(s, units, colours2, values2, colours4, values4, errors);
}

// The mean colour of a w x h area and its error.
std::int32_t fit_area(const TSourceBlock& s, int x0, int y0, int w, int h, TColour15& colour) {
  std::int32_t sums[3] = {};
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) sums[c] += s.rgb[static_cast<std::size_t>(3 * (8 * y + x) + c)];
  colour = mean_colour(sums, w * h);
  std::int32_t e = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) e += colour_error(s, 8 * y + x, colour);
  return e;
}

// Payload quadrant order: top-left, bottom-left, top-right, bottom-right.
constexpr int quadrant_x[4] = {0, 0, 4, 4};
constexpr int quadrant_y[4] = {0, 4, 0, 4};

void fit_quadrants(const TSourceBlock& s, THicolorBlock& two, THicolorBlock& four, std::int32_t errors[2]) {
  errors[0] = errors[1] = 0;
  for (int q = 0; q < 4; ++q) {
    const TUnits units = pixel_units(quadrant_x[q], quadrant_y[q], 4, 4);
    std::uint8_t values2[16], values4[16];
    std::int32_t e[2];
    fit_units(s, units, two.colours.data() + 2 * q, values2, four.colours.data() + 4 * q, values4, e);
    errors[0] += e[0];
    errors[1] += e[1];
    for (int i = 0; i < 16; ++i) {
      two.map[units.pixels[static_cast<std::size_t>(i)]] = values2[i];
      four.map[units.pixels[static_cast<std::size_t>(i)]] = values4[i];
    }
  }
}

void fit_patterns(const TSourceBlock& s, THicolorLayout layout, THicolorBlock& two, THicolorBlock& four,
                  std::int32_t errors[2]) {
  two.layout = four.layout = layout;
  const TUnits units = layout == THicolorLayout::cells ? cell_units() : pixel_units(0, 0, 8, 8);
  std::uint8_t values2[64], values4[64];
  fit_units(s, units, two.colours.data(), values2, four.colours.data(), values4, errors);
  for (int u = 0; u < units.count; ++u)
    for (int i = 0; i < units.size; ++i) {
      const std::size_t p = units.pixels[static_cast<std::size_t>(u * units.size + i)];
      two.map[p] = values2[u];
      four.map[p] = values4[u];
    }
}

}  // namespace

void read_source_block(const std::uint8_t* frame, std::int32_t width, std::int32_t offset, TSourceBlock& block) {
  for (int y = 0; y < 8; ++y) {
    const std::uint8_t* row = frame + 3 * (static_cast<std::ptrdiff_t>(offset) + static_cast<std::ptrdiff_t>(y) * width);
    for (int i = 0; i < 24; ++i) block.rgb[static_cast<std::size_t>(24 * y + i)] = row[i];
  }
}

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
  for (int q = 0; q < 4; ++q) e += fit_area(source, 4 * (q & 1), 4 * (q >> 1), 4, 4, block.colours[static_cast<std::size_t>(q)]);
  return e;
}

std::int32_t fit_half_res(const TSourceBlock& source, THicolorBlock& block) {
  block.code = 0xC;
  std::int32_t e = 0;
  for (int c = 0; c < 16; ++c) e += fit_area(source, 2 * (c & 3), 2 * (c >> 2), 2, 2, block.pixels[static_cast<std::size_t>(c)]);
  return e;
}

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

void fit_two_and_four_colour(const TSourceBlock& source, THicolorLayout layout, THicolorBlock& two,
                             THicolorBlock& four, std::int32_t errors[2]) {
  two.code = 0x7;
  four.code = 0x9;
  fit_patterns(source, layout, two, four, errors);
}

void fit_quad_two_and_four_colour(const TSourceBlock& source, THicolorBlock& two, THicolorBlock& four,
                                  std::int32_t errors[2]) {
  two.code = 0x8;
  four.code = 0xA;
  fit_quadrants(source, two, four, errors);
}
