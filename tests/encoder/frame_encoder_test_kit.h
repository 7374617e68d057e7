// Small fixtures for the frame encoder and default coder tests: palettes with
// known indices.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "colours/palette.h"

namespace encoder_kit {

using Bytes = std::vector<std::uint8_t>;

// 256 greys: index i is (i, i, i), since the table is sorted by component sum.
inline std::unique_ptr<TPalette> grey_palette() {
  auto palette = palette_create(256);
  std::uint8_t entries[1024] = {};
  for (int i = 0; i < 256; ++i) {
    entries[4 * i] = entries[4 * i + 1] = entries[4 * i + 2] = static_cast<std::uint8_t>(i);
  }
  palette_set(*palette, entries, 256);
  return palette;
}

// A palette of 6 x 6 x 6 colour steps plus 40 greys: enough spread for real
// pictures, and every colour of the source pictures below has an exact entry.
inline std::unique_ptr<TPalette> cube_palette() {
  auto palette = palette_create(256);
  std::uint8_t entries[1024] = {};
  int n = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b, ++n) {
        entries[4 * n] = static_cast<std::uint8_t>(r * 51);
        entries[4 * n + 1] = static_cast<std::uint8_t>(g * 51);
        entries[4 * n + 2] = static_cast<std::uint8_t>(b * 51);
      }
  for (int k = 0; k < 40; ++k, ++n) {
    const auto v = static_cast<std::uint8_t>(3 + k * 6);
    entries[4 * n] = entries[4 * n + 1] = entries[4 * n + 2] = v;
  }
  palette_set(*palette, entries, n);
  return palette;
}

}  // namespace encoder_kit
