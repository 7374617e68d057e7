// The palette mapper made whole once (shared const) against the lazily filled
// one of the old method: the same indices everywhere in the colour cube, for
// plain, refined and empty palettes; the mapper is a value of the colours it
// was made of, and making it leaves the palette as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "colours/palette_refinement.h"
#include "palette_test_kit.h"

using palette_kit::Bytes;
using palette_kit::make_palette;

namespace {

struct TMapperCase {
  const char* name;
  std::vector<TPaletteColour> colours;
  bool refined;
};

std::vector<TMapperCase> mapper_cases() {
  std::vector<TPaletteColour> duplicates = palette_kit::random_colours(40, 31);
  for (int i = 0; i < 40; ++i) duplicates.push_back(duplicates[(i * 3) % 40]);
  return {{"random256", palette_kit::random_colours(256, 1), false},
          {"random7", palette_kit::random_colours(7, 2), false},
          {"one", {{77, 140, 3}}, false},
          {"duplicates", duplicates, false},
          {"empty", {}, false},
          {"refined_random256", palette_kit::random_colours(256, 3), true},
          {"refined_duplicates", duplicates, true},
          {"refined_empty", {}, true}};
}

std::unique_ptr<TPalette> case_palette(const TMapperCase& c) {
  auto palette = make_palette(c.colours);
  palette->refined = c.refined;
  return palette;
}

// Both corners of every cell of the 64 x 64 x 32 cube (each also a corner of
// a cell of the exact table), in a shuffled order, so that the lazy mapper
// makes its blocks in no particular order.
Bytes whole_cube_picture() {
  Bytes picture;
  picture.reserve(static_cast<std::size_t>(histogram_cells) * 2 * 3);
  for (int c0 = 0; c0 < cube_red_cells; ++c0)
    for (int c1 = 0; c1 < cube_green_cells; ++c1)
      for (int c2 = 0; c2 < cube_blue_cells; ++c2) {
        picture.insert(picture.end(), {std::uint8_t(c0 * 4), std::uint8_t(c1 * 4), std::uint8_t(c2 * 8)});
        picture.insert(picture.end(), {std::uint8_t(c0 * 4 + 3), std::uint8_t(c1 * 4 + 3), std::uint8_t(c2 * 8 + 7)});
      }
  std::vector<std::size_t> order(picture.size() / 3);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(5));
  Bytes shuffled(picture.size());
  for (std::size_t i = 0; i < order.size(); ++i) std::copy_n(&picture[3 * order[i]], 3, &shuffled[3 * i]);
  return shuffled;
}

}  // namespace

class MapperAgainstLazyMapping : public ::testing::TestWithParam<TMapperCase> {};

TEST_P(MapperAgainstLazyMapping, SameIndicesAcrossTheWholeCube) {
  auto palette = case_palette(GetParam());
  const TPaletteMapper mapper(*palette);
  ASSERT_EQ(mapper.refined(), GetParam().refined);
  const Bytes picture = whole_cube_picture();
  const int pixels = static_cast<int>(picture.size() / 3);
  Bytes made(static_cast<std::size_t>(pixels), 99), lazily(static_cast<std::size_t>(pixels), 99);
  palette_map(mapper, picture.data(), made.data(), pixels, 1);
  TLazyPaletteMapper lazy(*palette);
  palette_map(lazy, picture.data(), lazily.data(), pixels, 1);
  int wrong = 0;
  for (int i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &picture[3 * static_cast<std::size_t>(i)];
    if (made[i] != lazily[i] && ++wrong <= 5)
      ADD_FAILURE() << "colour (" << int(p[0]) << ", " << int(p[1]) << ", " << int(p[2]) << "): " << int(made[i])
                    << ", lazily " << int(lazily[i]);
    ASSERT_EQ(palette_nearest(mapper, p[0], p[1], p[2]), made[i]) << i;
  }
  EXPECT_EQ(wrong, 0);
  if (palette->colour_count == 0) {
    EXPECT_EQ(made, Bytes(made.size(), 0));
  }
}

TEST_P(MapperAgainstLazyMapping, SameDitherBothWays) {
  auto palette = case_palette(GetParam());
  const TPaletteMapper mapper(*palette);
  TLazyPaletteMapper lazy(*palette);
  const int w = 96, h = 40;
  const Bytes picture = palette_kit::gradient_picture(w, h);
  for (const TDitherScan scan : {TDitherScan::top_row_first, TDitherScan::bottom_row_first}) {
    Bytes made(w * h, 99), lazily(w * h, 99);
    palette_map_dither(mapper, picture.data(), made.data(), w, h, scan);
    palette_map_dither(lazy, picture.data(), lazily.data(), w, h, scan);
    EXPECT_EQ(made, lazily) << (scan == TDitherScan::top_row_first ? "top row first" : "bottom row first");
  }
}

INSTANTIATE_TEST_SUITE_P(Palettes, MapperAgainstLazyMapping, ::testing::ValuesIn(mapper_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The mapper keeps the colours it was made of: a palette changed afterwards
// changes nothing it answers (a new mapper follows the change).
TEST(PaletteMapper, IsAValueOfTheColoursItWasMadeOf) {
  for (const bool refined : {false, true}) {
    SCOPED_TRACE(refined ? "refined" : "plain");
    auto palette = make_palette({{0, 0, 0}, {255, 255, 255}});
    palette->refined = refined;
    const TPaletteMapper mapper(*palette);
    palette->colour_table[1] = TPaletteColour{92, 92, 92};
    const Bytes grey = {90, 90, 90};
    std::uint8_t index = 9;
    palette_map(mapper, grey.data(), &index, 1, 1);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(mapper.colours()[1], (TPaletteColour{255, 255, 255}));
    palette_map(TPaletteMapper(*palette), grey.data(), &index, 1, 1);
    EXPECT_EQ(index, 1);
  }
}

// A refined palette of pass 1 holds the exact lists the refinement made; its
// mapper starts from them, complete, and leaves the palette's own table as it
// was (what that table had not made stays unmade).
TEST(PaletteMapper, LeavesARefinedPalettesTableAsItWas) {
  const int w = 64, h = 48;
  const Bytes picture = palette_kit::gradient_picture(w, h);
  auto palette = palette_create(256);
  palette_enable_refinement(*palette);
  palette_add_rgb(*palette, picture.data(), w, h);
  palette_compute(*palette);
  ASSERT_TRUE(palette->exact_nearest);
  std::vector<std::uint32_t> unmade;
  const TExactNearest::TCandidate* first = nullptr;
  std::uint32_t count = 0;
  for (std::uint32_t cell = 0; cell < 64 * 64 * 64; cell += 97)
    if (!palette->exact_nearest->made_cell(cell, first, count)) unmade.push_back(cell);
  ASSERT_FALSE(unmade.empty());
  const TPaletteMapper mapper(*palette);
  for (const std::uint32_t cell : unmade) ASSERT_FALSE(palette->exact_nearest->made_cell(cell, first, count)) << cell;
  ASSERT_NE(mapper.exact(), nullptr);
  for (std::uint32_t cell = 0; cell < 64 * 64 * 64; ++cell) ASSERT_TRUE(mapper.exact()->made_cell(cell, first, count));
  // The answers are those of a table made from nothing.
  TExactNearest fresh(palette->colour_table, palette->colour_count);
  for (int r = 0; r < 256; r += 9)
    for (int g = 0; g < 256; g += 7)
      for (int b = 0; b < 256; b += 11)
        ASSERT_EQ(mapper.nearest(r, g, b), fresh.nearest(r, g, b)) << r << " " << g << " " << b;
}

// The old method's palette per frame: after forget() the lazy mapper answers
// for the palette's new colours, as a mapper made of them does.
TEST(LazyPaletteMapper, ForgetFollowsNewColours) {
  auto palette = make_palette(palette_kit::random_colours(200, 7));
  TLazyPaletteMapper lazy(*palette);
  const int w = 64, h = 32;
  const Bytes picture = palette_kit::random_picture(w, h, 8);
  Bytes first(w * h);
  palette_map(lazy, picture.data(), first.data(), w, h);
  palette_clear_histogram(palette_histogram(*palette));
  palette_add_rgb(*palette, picture.data(), w, h);
  palette_compute(*palette);
  lazy.forget();
  Bytes again(w * h), expected(w * h);
  palette_map(lazy, picture.data(), again.data(), w, h);
  palette_map(TPaletteMapper(*palette), picture.data(), expected.data(), w, h);
  EXPECT_EQ(again, expected);
  EXPECT_NE(again, first);
}
