// Nearest-colour mapping through a palette mapper, the half-resolution
// mapping and Floyd-Steinberg dithering, each against a plain reference.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "palette_test_kit.h"

using palette_kit::brute_force_nearest;
using palette_kit::brute_force_pixel;
using palette_kit::Bytes;
using palette_kit::make_palette;

namespace {

// A plain Floyd-Steinberg with the same rules, written out directly: direct
// formulas instead of tables, separate arrays per component, the nearest
// colour searched over the whole table for the pixel's cell centre.
Bytes reference_dither(const TPalette& palette, const Bytes& rgb, int width, int height) {
  auto limit = [](int e) {
    const int m = e < 0 ? -e : e, s = e < 0 ? -1 : 1;
    return m < 16 ? e : m < 48 ? s * (16 + (m - 16) / 2) : s * 32;
  };
  Bytes out(static_cast<std::size_t>(width) * height);
  std::vector<std::vector<int>> this_row(3, std::vector<int>(width + 2, 0)), next_row = this_row;
  int d = 1;
  for (int y = 0; y < height; ++y) {
    for (int k = 0; k < 3; ++k) {
      if (d > 0) next_row[k][0] = next_row[k][1] = 0;
      else next_row[k][width + 1] = next_row[k][width] = 0;
    }
    for (int n = 0; n < width; ++n) {
      const int x = d > 0 ? n : width - 1 - n;
      int v[3];
      for (int k = 0; k < 3; ++k)
        v[k] = std::clamp(rgb[3 * (y * width + x) + k] + limit(this_row[k][x + 1]), 0, 255);
      const int i = brute_force_pixel(palette, v[0], v[1], v[2]);
      out[y * width + x] = static_cast<std::uint8_t>(i);
      const TPaletteColour& c = palette.colour_table[i];
      const int e[3] = {v[0] - c.red, v[1] - c.green, v[2] - c.blue};
      for (int k = 0; k < 3; ++k) {
        const int t7 = 7 * e[k] / 16, t3 = 3 * e[k] / 16, t5 = 5 * e[k] / 16;
        this_row[k][x + 1 + d] += t7;
        next_row[k][x + 1 - d] += t3;
        next_row[k][x + 1] += t5;
        next_row[k][x + 1 + d] = e[k] - t7 - t3 - t5;
      }
    }
    std::swap(this_row, next_row);
    d = -d;
  }
  return out;
}

struct TPaletteCase {
  const char* what;
  std::vector<TPaletteColour> colours;
};

// Test names show the case, not its bytes.
void PrintTo(const TPaletteCase& c, std::ostream* os) { *os << c.what; }

std::vector<TPaletteCase> palette_cases() {
  std::vector<TPaletteColour> duplicates = palette_kit::random_colours(64, 21);
  for (int i = 0; i < 64; ++i) duplicates.push_back(duplicates[(i * 7) % 64]);  // exact ties everywhere
  std::vector<TPaletteColour> greys;
  for (int i = 0; i < 256; ++i) greys.push_back({i, i, i});
  std::vector<TPaletteColour> equal_sums;  // many colours with one component sum
  for (int r = 0; r <= 120; r += 8)
    for (int g = 0; r + g <= 120; g += 8) equal_sums.push_back({r, g, 120 - r - g});
  return {{"256 random colours", palette_kit::random_colours(256, 1)},
          {"7 random colours", palette_kit::random_colours(7, 2)},
          {"one colour", {{77, 140, 3}}},
          {"duplicated colours", duplicates},
          {"256 greys", greys},
          {"equal sums", equal_sums}};
}

}  // namespace

class CacheAgainstBruteForce : public ::testing::TestWithParam<TPaletteCase> {};

// Every cell centre of the cube: the mapper's answer is the colour nearest to
// it over the whole table, the lowest index winning ties.
TEST_P(CacheAgainstBruteForce, AtEveryCellCentre) {
  auto palette = make_palette(GetParam().colours);
  const TPaletteMapper mapper(*palette);
  int wrong = 0;
  for (int c0 = 0; c0 < 64; ++c0)
    for (int c1 = 0; c1 < 64; ++c1)
      for (int c2 = 0; c2 < 32; ++c2) {
        const int r = c0 * 4 + 2, g = c1 * 4 + 2, b = c2 * 8 + 4;
        const int expected = brute_force_nearest(*palette, r, g, b);
        const int got = palette_nearest(mapper, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
        if (got != expected && ++wrong <= 5)
          ADD_FAILURE() << "centre (" << r << ", " << g << ", " << b << "): " << got << " instead of " << expected;
      }
  EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(Palettes, CacheAgainstBruteForce, ::testing::ValuesIn(palette_cases()),
                         [](const auto& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(PaletteMap, ColoursOfOneCellShareTheAnswerForItsCentre) {
  // (0,0,0) is 68 from the centre (2,2,4), (3,3,7) only 22.
  auto palette = make_palette({{0, 0, 0}, {3, 3, 7}});
  const TPaletteMapper mapper(*palette);
  const Bytes picture = {0, 0, 0, 3, 3, 7, 1, 2, 5};
  Bytes out(3, 9);
  palette_map(mapper, picture.data(), out.data(), 3, 1);
  EXPECT_EQ(out, Bytes({1, 1, 1}));
}

TEST(PaletteMap, EquallyNearColoursGoToTheLowerIndex) {
  // Both 5 from the centre (2,2,4), both with the sum 8.
  auto palette = make_palette({{1, 2, 5}, {3, 2, 3}, {200, 200, 200}});
  const TPaletteMapper mapper(*palette);
  const std::uint8_t pixel[3] = {0, 0, 0};
  std::uint8_t index = 9;
  palette_map(mapper, pixel, &index, 1, 1);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(palette->colour_table[0].red + palette->colour_table[0].green + palette->colour_table[0].blue, 8);
}

// The block of cells 16..23, 16..23, 8..11: (81, 81, 81) has the smallest
// largest distance, 3094, at the first centre (66, 66, 68); the smallest
// distance of (51, 51, 55) is exactly that, at the same centre. It must stay a
// candidate, since it wins the tie there by its lower index.
TEST(PaletteMap, ColourAtExactlyThePruningLimitKeepsItsTie) {
  auto palette = make_palette({{81, 81, 81}, {51, 51, 55}});
  const TPaletteMapper mapper(*palette);
  ASSERT_EQ(colour_distance(66, 66, 68, 51, 51, 55), 3094);
  ASSERT_EQ(colour_distance(66, 66, 68, 81, 81, 81), 3094);
  EXPECT_EQ(palette_nearest(mapper, 66, 66, 68), 0);
  EXPECT_EQ(palette->colour_table[0], (TPaletteColour{51, 51, 55}));
}

TEST(PaletteMap, PictureMatchesBruteForceAndAWarmCacheChangesNothing) {
  auto palette = make_palette(palette_kit::random_colours(256, 9));
  const Bytes picture = palette_kit::random_picture(48, 16, 4);
  Bytes first(48 * 16), second(48 * 16);
  TLazyPaletteMapper lazy(*palette);
  palette_map(lazy, picture.data(), first.data(), 48, 16);
  palette_map(lazy, picture.data(), second.data(), 48, 16);
  EXPECT_EQ(first, second);
  for (std::size_t i = 0; i < first.size(); ++i)
    ASSERT_EQ(first[i], brute_force_pixel(*palette, picture[3 * i], picture[3 * i + 1], picture[3 * i + 2])) << i;
}

TEST(PaletteMapHalf, OneIndexPerSquareFromTheTruncatedAverage) {
  // Cell (0,0,0) -> colour 0, cell (1,1,1) -> colour 1 (nearest to its centre (6,6,12)).
  auto palette = make_palette({{2, 2, 4}, {6, 6, 12}, {250, 250, 250}});
  const TPaletteMapper mapper(*palette);
  // 4 x 2: left square (0,0,0) x 3 and (7,7,15): average (1.75, 1.75, 3.75) -> cell (0,0,0).
  // Right square: (6,6,12) x 2 and (8, 8, 14) x 2: average (7, 7, 13) -> cell (1,1,1).
  const Bytes picture = {0, 0, 0, 0, 0, 0, 6, 6, 12, 8, 8, 14,  //
                         0, 0, 0, 7, 7, 15, 6, 6, 12, 8, 8, 14};
  Bytes out(8, 99);
  palette_map_half(mapper, picture.data(), out.data(), 4, 2);
  EXPECT_EQ(out, Bytes({0, 0, 1, 1, 0, 0, 1, 1}));
}

TEST(PaletteMapHalf, MatchesBruteForceOnAPicture) {
  auto palette = make_palette(palette_kit::random_colours(100, 12));
  const TPaletteMapper mapper(*palette);
  const int w = 32, h = 16;
  const Bytes picture = palette_kit::random_picture(w, h, 13);
  Bytes out(w * h);
  palette_map_half(mapper, picture.data(), out.data(), w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int x0 = x & ~1, y0 = y & ~1;
      int sum[3] = {0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx)
          for (int k = 0; k < 3; ++k) sum[k] += picture[3 * ((y0 + dy) * w + x0 + dx) + k];
      ASSERT_EQ(out[y * w + x], brute_force_pixel(*palette, sum[0] / 4, sum[1] / 4, sum[2] / 4)) << x << "," << y;
    }
}

TEST(PaletteMapDither, ErrorLimitTable) {
  const std::vector<std::pair<int, int>> cases = {{0, 0},   {15, 15},  {-15, -15}, {16, 16},  {20, 18},
                                                  {47, 31}, {48, 32},  {-100, -32}, {255, 32}, {-255, -32}};
  for (const auto& [e, limited] : cases) EXPECT_EQ(error_limit_value(e), limited) << e;
}

// Errors are limited before they are added: the first pixel leaves 7/16 of
// 120 = 52 for its neighbour, which then moves by 32 only and stays dark.
TEST(PaletteMapDither, AccumulatedErrorMovesAPixelBy32AtMost) {
  auto palette = make_palette({{0, 0, 0}, {255, 255, 255}});
  const TPaletteMapper mapper(*palette);
  const Bytes picture = {120, 120, 120, 90, 90, 90};
  Bytes out(2, 9);
  palette_map_dither(mapper, picture.data(), out.data(), 2, 1);
  EXPECT_EQ(out, Bytes({0, 0}));  // 90 + 52 = 142 would have been white
  EXPECT_EQ(error_limit_table[255 + 100], 32);
}

TEST(PaletteMapDither, ExactPaletteColoursDiffuseNothing) {
  // Each colour is its own cell's centre, so it is the nearest to it.
  std::vector<TPaletteColour> centres;
  for (int i = 0; i < 40; ++i) centres.push_back({(i * 13 % 64) * 4 + 2, (i * 29 % 64) * 4 + 2, (i * 7 % 32) * 8 + 4});
  auto palette = make_palette(centres);
  const TPaletteMapper mapper(*palette);
  const int w = 24, h = 10;
  Bytes picture(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    const TPaletteColour& c = centres[(i * 11) % centres.size()];
    picture[3 * i] = std::uint8_t(c.red), picture[3 * i + 1] = std::uint8_t(c.green), picture[3 * i + 2] = std::uint8_t(c.blue);
  }
  Bytes plain(w * h), dithered(w * h);
  palette_map(mapper, picture.data(), plain.data(), w, h);
  palette_map_dither(mapper, picture.data(), dithered.data(), w, h);
  EXPECT_EQ(plain, dithered);
}

struct TDitherCase {
  int width, height;
  std::uint32_t seed;
  bool gradient;
};

// Test names show the case, not its bytes.
void PrintTo(const TDitherCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height << ", seed " << c.seed << (c.gradient ? ", gradient" : "");
}

class DitherAgainstReference : public ::testing::TestWithParam<TDitherCase> {};

// Serpentine rows, border slots, the shares and their limits, against the
// plain procedure; a second call gives the same, carrying nothing over.
TEST_P(DitherAgainstReference, GivesTheSameIndices) {
  const TDitherCase& c = GetParam();
  auto palette = make_palette(palette_kit::random_colours(c.seed % 2 ? 256 : 16, c.seed));
  const TPaletteMapper mapper(*palette);
  const Bytes picture =
      c.gradient ? palette_kit::gradient_picture(c.width, c.height) : palette_kit::random_picture(c.width, c.height, c.seed);
  Bytes out(c.width * c.height), again(c.width * c.height);
  palette_map_dither(mapper, picture.data(), out.data(), c.width, c.height);
  EXPECT_EQ(out, reference_dither(*palette, picture, c.width, c.height));
  palette_map_dither(mapper, picture.data(), again.data(), c.width, c.height);
  EXPECT_EQ(out, again);
}

INSTANTIATE_TEST_SUITE_P(Pictures, DitherAgainstReference,
                         ::testing::Values(TDitherCase{1, 1, 1, false}, TDitherCase{1, 9, 2, false},
                                           TDitherCase{13, 1, 3, false}, TDitherCase{17, 11, 4, false},
                                           TDitherCase{64, 40, 5, true}, TDitherCase{64, 40, 6, true},
                                           TDitherCase{33, 20, 7, false}));

TEST(PaletteMap, PaletteWithoutColoursMapsToIndexZero) {
  auto palette = palette_create(256);
  const TPaletteMapper mapper(*palette);
  const Bytes picture = palette_kit::random_picture(16, 8, 3);
  Bytes plain(16 * 8, 9), half(16 * 8, 9), dithered(16 * 8, 9);
  palette_map(mapper, picture.data(), plain.data(), 16, 8);
  palette_map_half(mapper, picture.data(), half.data(), 16, 8);
  palette_map_dither(mapper, picture.data(), dithered.data(), 16, 8);
  EXPECT_EQ(plain, Bytes(16 * 8, 0));
  EXPECT_EQ(half, Bytes(16 * 8, 0));
  EXPECT_EQ(dithered, Bytes(16 * 8, 0));
}

// Scanning from the bottom row is the top-first scan of the picture turned
// upside down: same rows, same serpentine, same errors carried.
TEST(PaletteMapDither, BottomRowFirstIsTheTopFirstScanOfTheTurnedPicture) {
  auto palette = make_palette(palette_kit::random_colours(40, 5));
  const TPaletteMapper mapper(*palette);
  constexpr int w = 24;
  constexpr int h = 10;
  std::vector<std::uint8_t> picture(w * h * 3);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
  auto turned = [](const std::vector<std::uint8_t>& rows, int row_bytes) {
    std::vector<std::uint8_t> out(rows.size());
    const int count = static_cast<int>(rows.size()) / row_bytes;
    for (int r = 0; r < count; ++r)
      std::copy_n(rows.begin() + r * row_bytes, row_bytes, out.begin() + (count - 1 - r) * row_bytes);
    return out;
  };
  std::vector<std::uint8_t> from_bottom(w * h), from_top(w * h);
  palette_map_dither(mapper, picture.data(), from_bottom.data(), w, h, TDitherScan::bottom_row_first);
  const std::vector<std::uint8_t> upside_down = turned(picture, w * 3);
  palette_map_dither(mapper, upside_down.data(), from_top.data(), w, h);
  EXPECT_EQ(from_bottom, turned(from_top, w));
  std::vector<std::uint8_t> plain(w * h);
  palette_map_dither(mapper, picture.data(), plain.data(), w, h);
  EXPECT_NE(plain, from_bottom);  // the scan order does change the dither
}
