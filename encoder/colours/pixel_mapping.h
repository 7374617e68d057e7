// Mapping pictures onto a palette: plain nearest-colour mapping, a
// half-resolution mapping (one index per 2 x 2 square) and Floyd-Steinberg
// error diffusion with a serpentine scan. Every pixel takes the answer of a
// palette mapper (palette_mapper.h) for its colour: the colour nearest to the
// centre of its cell, or with a refined palette its truly nearest colour; the
// half-resolution mapping that of the truncated average colour.
//
// Source pictures: width * height pixels of 3 bytes red, green, blue, rows
// without gaps. Destination: width * height palette indices in the same row
// order. A const mapper is only read, so any number of threads may map onto
// it at once; a lazy mapper maps on one thread at a time. A palette without
// colours maps every pixel to index 0.
#pragma once

#include <array>
#include <cstdint>

#include "colours/palette.h"
#include "colours/palette_mapper.h"

void palette_map(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                 std::int32_t width, std::int32_t height);
void palette_map(TLazyPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                 std::int32_t width, std::int32_t height);

// width and height even.
void palette_map_half(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                      std::int32_t width, std::int32_t height);

// Which row the serpentine scan starts from (left to right); the errors of a
// row spread into the row scanned after it.
enum class TDitherScan : std::uint8_t { top_row_first, bottom_row_first };

// Throws TPaletteAllocFailure when memory for the rows of errors is short.
void palette_map_dither(const TPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan = TDitherScan::top_row_first);
void palette_map_dither(TLazyPaletteMapper& mapper, const std::uint8_t* source, std::uint8_t* destination,
                        std::int32_t width, std::int32_t height, TDitherScan scan = TDitherScan::top_row_first);

// The nearest colour of one colour, as palette_map gives it.
inline std::uint8_t palette_nearest(const TPaletteMapper& mapper, std::uint8_t red, std::uint8_t green,
                                    std::uint8_t blue) {
  return mapper.nearest(red, green, blue);
}

// Distance between two colours: (2 dr)^2 + (3 dg)^2 + db^2.
constexpr std::int32_t colour_distance(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t r2,
                                       std::int32_t g2, std::int32_t b2) {
  return (2 * (r - r2)) * (2 * (r - r2)) + (3 * (g - g2)) * (3 * (g - g2)) + (b - b2) * (b - b2);
}

// error-limit(e) for e in -255..255: what the dithering adds of an
// accumulated error e.
constexpr std::int32_t error_limit_value(std::int32_t e) {
  const std::int32_t magnitude = e < 0 ? -e : e;
  const std::int32_t sign = e < 0 ? -1 : 1;
  if (magnitude < 16) return e;
  if (magnitude < 48) return sign * (16 + (magnitude - 16) / 2);
  return sign * 32;
}

// error_limit_value of -255..255, element e + 255. It is the same for every
// palette, so it is made once, as the program is compiled.
constexpr std::array<std::int32_t, error_limit_entries> make_error_limit_table() {
  std::array<std::int32_t, error_limit_entries> t{};
  for (std::int32_t e = -255; e <= 255; ++e) t[static_cast<std::size_t>(e + 255)] = error_limit_value(e);
  return t;
}
inline constexpr std::array<std::int32_t, error_limit_entries> error_limit_table = make_error_limit_table();
