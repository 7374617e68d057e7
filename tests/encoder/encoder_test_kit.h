// Small fixtures for the frame encoder and rate control tests: palettes with
// known indices, pictures, and a rate control wired to run values.
#pragma once

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "palette.h"
#include "rate_control.h"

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

// Run values a driver would hand to the rate control.
struct Rig {
  TRunSettings settings;
  TMovieInfo movie;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  std::unique_ptr<TPalette> palette;
  std::unique_ptr<TRateControl> rate;

  Rig(int width, int height, int fps = 15, int first = 0, int last = 99,
      std::unique_ptr<TPalette> p = grey_palette()) : palette(std::move(p)) {
    movie.padded_width = movie.movie_width = width;
    movie.padded_height = movie.movie_height = height;
    movie.frames_per_second = fps;
    movie.fps_rounded = fps;
    rate = std::make_unique<TRateControl>(settings, movie, counters, file, first, last, console);
    rate->setup_encoder(width, height, *palette, false);
  }
};

}  // namespace encoder_kit
