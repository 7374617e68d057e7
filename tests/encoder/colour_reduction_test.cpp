// The histogram and the median cut: hand-worked small histograms, the box
// choice and split-axis rules, and the invariants on real footage.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "palette_test_kit.h"
#include "test_support.h"

using palette_kit::Bytes;

namespace {

using TColourTuple = std::tuple<std::int32_t, std::int32_t, std::int32_t>;

std::vector<TColourTuple> colours_of(const TPalette& palette) {
  std::vector<TColourTuple> out;
  for (std::int32_t i = 0; i < palette.colour_count; ++i)
    out.emplace_back(palette.colour_table[i].red, palette.colour_table[i].green, palette.colour_table[i].blue);
  return out;
}

// A picture of pixels given as (red, green, blue, repeat).
Bytes rgb_pixels(const std::vector<std::tuple<int, int, int, int>>& runs) {
  Bytes out;
  for (const auto& [r, g, b, n] : runs)
    for (int i = 0; i < n; ++i) out.insert(out.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  return out;
}

std::vector<TColourTuple> reduce(const Bytes& rgb, std::int32_t wanted = 256) {
  auto palette = palette_create(wanted);
  palette_add_rgb(*palette, rgb.data(), static_cast<std::int32_t>(rgb.size() / 3), 1);
  palette_compute(*palette);
  return colours_of(*palette);
}

bool is_sorted_by_sum(const TPalette& palette) {
  for (std::int32_t i = 1; i < palette.colour_count; ++i) {
    const auto& a = palette.colour_table[i - 1];
    const auto& b = palette.colour_table[i];
    if (a.red + a.green + a.blue > b.red + b.green + b.blue) return false;
  }
  return true;
}

}  // namespace

struct TReductionCase {
  const char* what;
  std::vector<std::tuple<int, int, int, int>> pixels;
  std::int32_t wanted;
  std::vector<TColourTuple> colours;  // sorted by sum
};

// Test names show the case, not its bytes.
void PrintTo(const TReductionCase& c, std::ostream* os) { *os << c.what; }

class HandWorkedReduction : public ::testing::TestWithParam<TReductionCase> {};

TEST_P(HandWorkedReduction, GivesTheColours) {
  const TReductionCase& c = GetParam();
  EXPECT_EQ(reduce(rgb_pixels(c.pixels), c.wanted), c.colours) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandWorkedReduction,
    ::testing::Values(
        TReductionCase{"one flat colour: its cell centre", {{100, 100, 100, 50}}, 256, {{102, 102, 100}}},
        TReductionCase{"black", {{0, 0, 0, 9}}, 256, {{2, 2, 4}}},
        TReductionCase{"two colours in one cell are one colour", {{0, 0, 0, 1}, {3, 3, 7, 40}}, 256, {{2, 2, 4}}},
        // Centres (2,2,4) and (6,2,4): red = trunc((2 + 3*2 + 6) / 4) = 3.
        TReductionCase{"one wanted colour: pixel-weighted mean, halves up",
                       {{0, 0, 0, 3}, {4, 0, 0, 1}}, 1, {{3, 2, 4}}},
        // Cells A (0,0,0), C (3,0,0), B (3,2,0): red and green sides both 24,
        // so green is split at cell 1: {A, C} and {B}.
        TReductionCase{"green wins a tie with red", {{0, 0, 0, 1}, {12, 0, 0, 1}, {12, 8, 0, 1}}, 2,
                       {{8, 2, 4}, {14, 10, 4}}},
        // Cells A (0,0,0), C (1,0,0), B (1,0,1): red and blue sides both 8,
        // so red is split at cell 0: {A} and {C, B}.
        TReductionCase{"red wins a tie with blue", {{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 0, 8, 1}}, 2,
                       {{2, 2, 4}, {6, 2, 8}}},
        // Green side 12 (one cell) against blue side 16 (two cells): blue is
        // split at (0 + 2) div 2 = 1: {(0,0,0), (0,1,1)} and {(0,0,2)}.
        TReductionCase{"the longest weighted side is split at its midpoint",
                       {{0, 0, 0, 1}, {0, 4, 8, 1}, {0, 0, 16, 1}}, 2, {{2, 4, 8}, {2, 2, 20}}}));

TEST(ColourReduction, FewerOccupiedCellsThanWantedGiveOneColourPerCell) {
  std::vector<std::tuple<int, int, int, int>> runs;
  std::set<TColourTuple> centres;
  for (int i = 0; i < 200; ++i) {
    const int r = (i * 37) % 256, g = (i * 91) % 256, b = (i * 53) % 256;
    runs.emplace_back(r, g, b, 1 + i % 5);
    centres.emplace(r / 4 * 4 + 2, g / 4 * 4 + 2, b / 8 * 8 + 4);
  }
  const std::vector<TColourTuple> colours = reduce(rgb_pixels(runs));
  EXPECT_EQ(colours.size(), centres.size());
  EXPECT_EQ(std::set<TColourTuple>(colours.begin(), colours.end()), centres);
}

TEST(ColourReduction, BgrAndRgbPixelsCountInTheSameCells) {
  const Bytes rgb = palette_kit::random_picture(64, 8, 5);
  Bytes bgr = rgb;
  for (std::size_t i = 0; i < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
  auto a = palette_create(256);
  auto b = palette_create(256);
  palette_add_rgb(*a, rgb.data(), 64, 8);
  palette_add_bgr(*b, bgr.data(), 64, 8);
  EXPECT_TRUE(std::equal(a->histogram.get(), a->histogram.get() + histogram_cells, b->histogram.get()));
  EXPECT_EQ(a->histogram[cell_of_colour(rgb[0], rgb[1], rgb[2])] > 0, true);
}

TEST(ColourReduction, FrameOrderDoesNotMatterAndTheCacheIsLeftEmpty) {
  const Bytes one = palette_kit::gradient_picture(64, 48);
  const Bytes two = palette_kit::random_picture(64, 48, 11);
  auto forward = palette_create(256);
  auto backward = palette_create(256);
  palette_add_rgb(*forward, one.data(), 64, 48);
  palette_add_rgb(*forward, two.data(), 64, 48);
  palette_add_rgb(*backward, two.data(), 64, 48);
  palette_add_rgb(*backward, one.data(), 64, 48);
  palette_compute(*forward);
  palette_compute(*backward);
  EXPECT_EQ(forward->colour_count, 256);
  EXPECT_EQ(colours_of(*forward), colours_of(*backward));
  EXPECT_TRUE(is_sorted_by_sum(*forward));
  const std::uint32_t* h = palette_histogram(*forward);
  EXPECT_TRUE(std::all_of(h, h + histogram_cells, [](std::uint32_t v) { return v == 0; }));
}

TEST(ColourReduction, EmptyHistogramGivesNoColours) {
  auto palette = palette_create(256);
  palette_compute(*palette);
  EXPECT_EQ(palette->colour_count, 0);
  std::uint8_t index = 7;
  const std::uint8_t pixel[3] = {10, 20, 30};
  palette_map(TPaletteMapper(*palette), pixel, &index, 1, 1);  // defined, if pointless: index 0
  EXPECT_EQ(index, 0);
}

TEST(ColourReduction, ShrinkBoxFitsTheOccupiedCells) {
  auto palette = palette_create(256);
  std::uint32_t* h = palette_histogram(*palette);
  h[cell_of(5, 40, 3)] = 2;
  h[cell_of(9, 12, 30)] = 1;
  h[cell_of(7, 20, 3)] = 4;
  TColourBox box{0, 63, 0, 63, 0, 31, 0, 0};
  shrink_box(h, box);
  EXPECT_EQ(std::tie(box.c0_min, box.c0_max, box.c1_min, box.c1_max, box.c2_min, box.c2_max),
            std::make_tuple(5, 9, 12, 40, 3, 30));
  EXPECT_EQ(box.spread, (4 * 8) * (4 * 8) + (28 * 12) * (28 * 12) + (27 * 8) * (27 * 8));
  EXPECT_EQ(box.occupied_cells, 3);
  // Each axis uses the ranges already shrunk: inside red 8..9 only (9,12,30) is left.
  TColourBox part{8, 9, 0, 63, 0, 31, 0, 0};
  shrink_box(h, part);
  EXPECT_EQ(std::tie(part.c0_min, part.c0_max, part.c1_min, part.c1_max, part.c2_min, part.c2_max),
            std::make_tuple(9, 9, 12, 12, 30, 30));
  EXPECT_EQ(part.spread, 0);
  EXPECT_EQ(part.occupied_cells, 1);
  // A box without pixels keeps its ranges.
  TColourBox empty{20, 30, 0, 5, 0, 5, 0, 0};
  shrink_box(h, empty);
  EXPECT_EQ(std::tie(empty.c0_min, empty.c0_max, empty.c1_min, empty.c1_max), std::make_tuple(20, 30, 0, 5));
  EXPECT_EQ(empty.occupied_cells, 0);
}

// Up to half the wanted count the box with the most occupied cells is split,
// above it the box with the largest spread; the lower number wins ties.
TEST(ColourReduction, BoxChoiceSwitchesAtHalfTheWantedCount) {
  auto palette = palette_create(256);
  std::uint32_t* h = palette_histogram(*palette);
  // Box 0: three cells close together on blue; box 1: two cells far apart on red.
  for (int c2 : {0, 1, 2}) h[cell_of(0, 0, c2)] = 1;
  h[cell_of(60, 0, 0)] = 1;
  h[cell_of(63, 0, 0)] = 1;
  const auto two_boxes = [&]() {
    std::vector<TColourBox> boxes(4);
    boxes[0] = TColourBox{0, 0, 0, 0, 0, 2, 0, 0};
    boxes[1] = TColourBox{60, 63, 0, 0, 0, 0, 0, 0};
    shrink_box(h, boxes[0]);
    shrink_box(h, boxes[1]);
    return boxes;
  };
  ASSERT_LT(two_boxes()[0].spread, two_boxes()[1].spread);

  std::vector<TColourBox> boxes = two_boxes();
  EXPECT_EQ(split_boxes(h, boxes.data(), 2, 3), 3);  // 2 * 2 > 3: largest spread
  EXPECT_EQ(std::tie(boxes[1].c0_min, boxes[1].c0_max), std::make_tuple(60, 60));
  EXPECT_EQ(std::tie(boxes[2].c0_min, boxes[2].c0_max), std::make_tuple(63, 63));

  boxes = two_boxes();
  EXPECT_EQ(split_boxes(h, boxes.data(), 2, 4), 4);  // 2 * 2 <= 4: most cells first, then spread
  EXPECT_EQ(std::tie(boxes[0].c2_min, boxes[0].c2_max), std::make_tuple(0, 1));
  EXPECT_EQ(std::tie(boxes[2].c2_min, boxes[2].c2_max), std::make_tuple(2, 2));
  EXPECT_EQ(std::tie(boxes[3].c0_min, boxes[3].c0_max), std::make_tuple(63, 63));

  // Equal occupied cells: the lower-numbered box is split.
  h[cell_of(62, 0, 0)] = 1;
  boxes = two_boxes();
  ASSERT_EQ(boxes[0].occupied_cells, boxes[1].occupied_cells);
  EXPECT_EQ(split_boxes(h, boxes.data(), 2, 4), 4);
  EXPECT_EQ(std::tie(boxes[2].c0_min, boxes[2].c2_min), std::make_tuple(0, 2));

  // Nothing left to split: single cells have no spread.
  std::vector<TColourBox> singles(8);
  singles[0] = TColourBox{0, 0, 0, 0, 0, 0, 0, 0};
  shrink_box(h, singles[0]);
  EXPECT_EQ(split_boxes(h, singles.data(), 1, 8), 1);
}

TEST(ColourReduction, BoxMeanRoundsHalvesUp) {
  auto palette = palette_create(256);
  std::uint32_t* h = palette_histogram(*palette);
  h[cell_of(0, 0, 0)] = 1;  // centre (2, 2, 4)
  h[cell_of(1, 0, 1)] = 1;  // centre (6, 2, 12): means 4, 2, 8 exactly
  h[cell_of(2, 5, 0)] = 2;  // centre (10, 22, 4)
  const TPaletteColour mean = box_mean_colour(h, TColourBox{0, 2, 0, 5, 0, 1, 0, 0});
  // red (2 + 6 + 20) / 4 = 7, green (2 + 2 + 44) / 4 = 12, blue (4 + 12 + 8) / 4 = 6
  EXPECT_EQ(std::tie(mean.red, mean.green, mean.blue), std::make_tuple(7, 12, 6));
  h[cell_of(0, 0, 0)] = 2;  // red (4 + 6 + 20) / 5 = 6.0, green (4+2+44)/5 = 10, blue (8+12+8)/5 = 5.6 -> 6
  const TPaletteColour second = box_mean_colour(h, TColourBox{0, 2, 0, 5, 0, 1, 0, 0});
  EXPECT_EQ(std::tie(second.red, second.green, second.blue), std::make_tuple(6, 10, 6));
  palette_clear_histogram(h);
  h[cell_of(0, 0, 0)] = 1;
  h[cell_of(1, 0, 0)] = 7;  // red (2 + 7 * 6) / 8 = 5.5: a half goes up
  const TPaletteColour half = box_mean_colour(h, TColourBox{0, 1, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(std::tie(half.red, half.green, half.blue), std::make_tuple(6, 2, 4));
}

// Ten frames of real footage: 256 colours, sorted, each the mean of a box
// that holds it, the boxes sharing out every occupied cell exactly once.
TEST(ColourReduction, RealClipInvariants) {
  const std::string media = test_support::shared_media_dir();
  if (media.empty()) GTEST_SKIP() << "shared media folder missing: real-footage check skipped";
  const std::string clip = media + "/carphone_pristine.mp4";
  const test_support::CommandResult decoded =
      test_support::run({"ffmpeg", "-v", "error", "-i", clip, "-frames:v", "10", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  ASSERT_EQ(decoded.exit_status, 0) << decoded.err;
  const std::int32_t w = 176, h = 144;
  const std::size_t frame_bytes = static_cast<std::size_t>(w) * h * 3;
  ASSERT_EQ(decoded.out.size(), 10 * frame_bytes);

  auto palette = palette_create(256);
  for (int f = 0; f < 10; ++f)
    palette_add_bgr(*palette, reinterpret_cast<const std::uint8_t*>(decoded.out.data()) + f * frame_bytes, w, h);
  const std::vector<std::uint32_t> counts(palette->histogram.get(), palette->histogram.get() + histogram_cells);
  std::uint64_t pixels = 0;
  for (std::uint32_t k : counts) pixels += k;
  EXPECT_EQ(pixels, 10u * w * h);

  // The stages by hand, to see the boxes.
  std::vector<TColourBox> boxes(256);
  boxes[0] = TColourBox{0, 63, 0, 63, 0, 31, 0, 0};
  shrink_box(counts.data(), boxes[0]);
  const std::int32_t n = split_boxes(counts.data(), boxes.data(), 1, 256);
  ASSERT_EQ(n, 256);
  std::multiset<TColourTuple> from_boxes;
  std::vector<int> owners(histogram_cells, 0);
  for (std::int32_t i = 0; i < n; ++i) {
    const TColourBox& b = boxes[i];
    const TPaletteColour c = box_mean_colour(counts.data(), b);
    from_boxes.emplace(c.red, c.green, c.blue);
    EXPECT_TRUE(c.red / 4 >= b.c0_min && c.red / 4 <= b.c0_max && c.green / 4 >= b.c1_min &&
                c.green / 4 <= b.c1_max && c.blue / 8 >= b.c2_min && c.blue / 8 <= b.c2_max)
        << "colour " << i << " outside its box";
    EXPECT_GT(b.occupied_cells, 0);
    for (std::int32_t c0 = b.c0_min; c0 <= b.c0_max; ++c0)
      for (std::int32_t c1 = b.c1_min; c1 <= b.c1_max; ++c1)
        for (std::int32_t c2 = b.c2_min; c2 <= b.c2_max; ++c2)
          if (counts[cell_of(c0, c1, c2)] != 0) owners[cell_of(c0, c1, c2)] += 1;
  }
  for (std::int32_t cell = 0; cell < histogram_cells; ++cell)
    ASSERT_EQ(owners[cell], counts[cell] != 0 ? 1 : 0) << "cell " << cell;

  palette_compute(*palette);
  EXPECT_EQ(palette->colour_count, 256);
  EXPECT_TRUE(is_sorted_by_sum(*palette));
  const std::vector<TColourTuple> computed = colours_of(*palette);
  EXPECT_EQ(std::multiset<TColourTuple>(computed.begin(), computed.end()), from_boxes);
  for (const auto& [r, g, b] : computed) {
    EXPECT_TRUE(r >= 2 && r <= 254 && g >= 2 && g <= 254 && b >= 4 && b <= 252);
  }
}
