// Crafted 8x8 blocks and the candidates the encoder would build from them,
// shared by the block-coding tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "blocks/block_coding.h"

namespace block_coding_crafted {

using Block64 = std::array<std::uint8_t, 64>;

inline std::vector<std::uint8_t> distinct_sorted(const std::uint8_t* pixels, int n) {
  std::vector<std::uint8_t> colours(pixels, pixels + n);
  std::sort(colours.begin(), colours.end());
  colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
  return colours;
}

// n distinct random indices, ascending.
inline std::vector<std::uint8_t> random_colours(std::mt19937& rng, int n) {
  std::vector<std::uint8_t> colours;
  while (static_cast<int>(colours.size()) < n) {
    const auto c = static_cast<std::uint8_t>(rng() & 0xFF);
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  std::sort(colours.begin(), colours.end());
  return colours;
}

// A block using exactly the given colours (each at least once), pixel by pixel
// or, with cells, one colour a 2x2 cell.
inline Block64 random_block(std::mt19937& rng, const std::vector<std::uint8_t>& colours, bool cells) {
  Block64 b{};
  const int units = cells ? 16 : 64;
  std::vector<std::uint8_t> unit(static_cast<std::size_t>(units));
  for (int i = 0; i < units; ++i)
    unit[static_cast<std::size_t>(i)] =
        i < static_cast<int>(colours.size()) ? colours[static_cast<std::size_t>(i)] : colours[rng() % colours.size()];
  std::shuffle(unit.begin(), unit.end(), rng);
  for (int p = 0; p < 64; ++p) {
    const int x = p % 8, y = p / 8;
    b[static_cast<std::size_t>(p)] = cells ? unit[static_cast<std::size_t>((y / 2) * 4 + x / 2)] : unit[static_cast<std::size_t>(p)];
  }
  return b;
}

// The first N colours of a candidate (the count its code uses).
template <std::size_t N>
std::array<std::uint8_t, N> colours_of(const TBlockCandidate& c) {
  std::array<std::uint8_t, N> out{};
  std::copy(c.colours.begin(), c.colours.begin() + N, out.begin());
  return out;
}

inline Block64 checkerboard(std::uint8_t a, std::uint8_t b) {
  Block64 out{};
  for (int p = 0; p < 64; ++p) out[static_cast<std::size_t>(p)] = ((p % 8 + p / 8) & 1) ? b : a;
  return out;
}

// Two colours with map 0 for the smaller; the cell variant then exchanges the
// colours so that P0 > P1.
inline TBlockCandidate two_colour_from(const Block64& b, bool cells) {
  const auto colours = distinct_sorted(b.data(), 64);
  TBlockCandidate t{.code = code_two_colour, .colours = {colours.front(), colours.back()}};
  for (int p = 0; p < 64; ++p) t.map[static_cast<std::size_t>(p)] = b[static_cast<std::size_t>(p)] == colours.back() ? 1 : 0;
  t.pixels = b;
  if (cells) std::swap(t.colours[0], t.colours[1]);
  return t;
}

// Three or four ascending colours; the cell variant exchanges P2 and P3 before
// the map is built (four colours) or sets P3 to 0 (three colours).
inline TBlockCandidate four_colour_from(const Block64& b, bool cells) {
  auto colours = distinct_sorted(b.data(), 64);
  const int n = static_cast<int>(colours.size());
  if (n == 4 && cells) std::swap(colours[2], colours[3]);
  TBlockCandidate t{.code = code_four_colour};
  for (int i = 0; i < n; ++i) t.colours[static_cast<std::size_t>(i)] = colours[static_cast<std::size_t>(i)];
  if (n == 3) t.colours[3] = cells ? 0 : colours[2];
  for (int p = 0; p < 64; ++p)
    for (int i = 0; i < n; ++i)
      if (b[static_cast<std::size_t>(p)] == colours[static_cast<std::size_t>(i)]) t.map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(i);
  t.pixels = b;
  return t;
}

// The 16 pixels of quadrant q (top-left, top-right, bottom-left, bottom-right).
inline std::array<std::uint8_t, 16> quadrant_of(const Block64& b, int q) {
  std::array<std::uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = b[static_cast<std::size_t>(((q >> 1) * 4 + i / 4) * 8 + (q & 1) * 4 + i % 4)];
  return out;
}

// Quadrant candidates as the fill-in approximation gives them: one colour
// becomes (c, c) with map 0, two colours (P0, P1) for two-colour quadrants;
// for four colours one colour is (c, c, c, c), two (P0, P1, P1, P1), three
// (P0, P1, P2, P2).
inline TBlockCandidate quad_two_from(const Block64& b) {
  TBlockCandidate t{.code = code_quad_two_colour};
  for (int q = 0; q < 4; ++q) {
    const auto quadrant = quadrant_of(b, q);
    const auto colours = distinct_sorted(quadrant.data(), 16);
    t.colours[2u * q] = colours.front();
    t.colours[2u * q + 1] = colours.back();
    for (int i = 0; i < 16; ++i) {
      t.map[16u * q + i] = quadrant[static_cast<std::size_t>(i)] == colours.back() && colours.size() > 1 ? 1 : 0;
      t.pixels[16u * q + i] = quadrant[static_cast<std::size_t>(i)];
    }
  }
  return t;
}

inline TBlockCandidate quad_four_from(const Block64& b) {
  TBlockCandidate t{.code = code_quad_four_colour};
  for (int q = 0; q < 4; ++q) {
    const auto quadrant = quadrant_of(b, q);
    const auto colours = distinct_sorted(quadrant.data(), 16);
    for (int i = 0; i < 4; ++i)
      t.colours[4u * q + i] = colours[std::min<std::size_t>(static_cast<std::size_t>(i), colours.size() - 1)];
    for (int i = 0; i < 16; ++i) {
      const auto at = std::find(colours.begin(), colours.end(), quadrant[static_cast<std::size_t>(i)]);
      t.map[16u * q + i] = static_cast<std::uint8_t>(at - colours.begin());
      t.pixels[16u * q + i] = quadrant[static_cast<std::size_t>(i)];
    }
  }
  return t;
}

}  // namespace block_coding_crafted
