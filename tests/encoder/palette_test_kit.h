// Helpers for the palette suites: palettes from colour lists, a brute-force
// nearest colour, random pictures.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "colours/colour_reduction.h"
#include "colours/palette.h"
#include "colours/pixel_mapping.h"

namespace palette_kit {

using Bytes = std::vector<std::uint8_t>;

// A 256-wanted palette holding the colours (in sorted order, as palette_set
// leaves them), with an empty histogram.
inline std::unique_ptr<TPalette> make_palette(const std::vector<TPaletteColour>& colours) {
  auto palette = palette_create(256);
  TPaletteEntries entries{};
  for (std::size_t i = 0; i < colours.size(); ++i) {
    entries[4 * i] = static_cast<std::uint8_t>(colours[i].red);
    entries[4 * i + 1] = static_cast<std::uint8_t>(colours[i].green);
    entries[4 * i + 2] = static_cast<std::uint8_t>(colours[i].blue);
  }
  palette_clear_histogram(palette_histogram(*palette));
  palette_set(*palette, entries.data(), static_cast<std::int32_t>(colours.size()));
  return palette;
}

inline std::vector<TPaletteColour> random_colours(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> component(0, 255);
  std::vector<TPaletteColour> colours(count);
  for (auto& c : colours) c = TPaletteColour{component(random), component(random), component(random)};
  return colours;
}

// The nearest colour of the table to (r, g, b) by the palette distance,
// searching every colour; the lowest index wins ties.
inline std::int32_t brute_force_nearest(const TPalette& palette, std::int32_t r, std::int32_t g, std::int32_t b) {
  std::int32_t best = 0;
  std::int64_t best_distance = INT64_MAX;
  for (std::int32_t i = 0; i < palette.colour_count; ++i) {
    const TPaletteColour& c = palette.colour_table[i];
    const std::int64_t d = std::int64_t{4} * (r - c.red) * (r - c.red) + std::int64_t{9} * (g - c.green) * (g - c.green) +
                           std::int64_t{1} * (b - c.blue) * (b - c.blue);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// Brute-force answer for a pixel: the nearest colour of its cell's centre.
inline std::int32_t brute_force_pixel(const TPalette& palette, std::int32_t r, std::int32_t g, std::int32_t b) {
  return brute_force_nearest(palette, (r / 4) * 4 + 2, (g / 4) * 4 + 2, (b / 8) * 8 + 4);
}

inline Bytes random_picture(std::int32_t width, std::int32_t height, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes picture(static_cast<std::size_t>(width) * height * 3);
  for (auto& byte : picture) byte = static_cast<std::uint8_t>(random());
  return picture;
}

// A smooth picture (gradients and a soft blob): what real frames look like to
// a lazy mapper, many neighbouring pixels in the same block.
inline Bytes gradient_picture(std::int32_t width, std::int32_t height) {
  Bytes picture(static_cast<std::size_t>(width) * height * 3);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &picture[3 * (static_cast<std::size_t>(y) * width + x)];
      const std::int32_t dx = x - width / 2, dy = y - height / 2;
      p[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      p[2] = static_cast<std::uint8_t>(255 - std::min(255, (dx * dx + dy * dy) / 256));
    }
  return picture;
}

}  // namespace palette_kit
