// The refined palette: the refinement lowers the error on the shown levels and
// keeps the table sorted and loadable, the exact mapping gives the truly
// nearest colour, and a -refine movie decodes closer to its source.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "colours/exact_mapping.h"
#include "blocks/frame_encoder.h"
#include "colours/palette_refinement.h"
#include "palette_test_kit.h"
#include "colours/pixel_mapping.h"
#include "test_support.h"

using palette_kit::Bytes;
using palette_kit::make_palette;
using palette_kit::random_colours;

namespace {

// The nearest colour by the plain red-green-blue distance over the whole
// table; the lowest index wins ties.
int brute_force_exact(const TPalette& palette, int r, int g, int b) {
  int best = 0;
  long long best_distance = -1;
  for (int i = 0; i < palette.colour_count; ++i) {
    const TPaletteColour& c = palette.colour_table[i];
    const long long d = 1LL * (r - c.red) * (r - c.red) + 1LL * (g - c.green) * (g - c.green) +
                        1LL * (b - c.blue) * (b - c.blue);
    if (best_distance < 0 || d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  return best;
}

// A picture like footage: smooth colour gradients with noise.
Bytes footage_like(int width, int height, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, 6.0);
  Bytes rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double base[3] = {40 + 180.0 * x / width, 30 + 150.0 * y / height,
                              90 + 80 * std::sin(0.05 * x + 0.03 * y)};
      for (int k = 0; k < 3; ++k)
        rgb[3 * (static_cast<std::size_t>(y) * width + x) + k] =
            static_cast<std::uint8_t>(std::clamp(base[k] + noise(random), 0.0, 255.0));
    }
  return rgb;
}

std::unique_ptr<TPalette> computed_palette(const Bytes& rgb, int width, int height, bool refined) {
  auto palette = palette_create(256);
  if (refined) palette_enable_refinement(*palette);
  palette_add_rgb(*palette, rgb.data(), width, height);
  return palette;
}

// The refinement the plain way: every level weighs every colour in each
// iteration, and a palette made again stops after one. The colours of the
// table are the start; the result is sorted.
void reference_refinement(TPalette& palette, const std::vector<std::uint32_t>& fine, bool again) {
  struct TBin {
    int x[3];
    double count;
  };
  std::vector<TBin> bins;
  for (int cell = 0; cell < fine_histogram_cells; ++cell)
    if (fine[cell]) bins.push_back({{8 * (cell >> 12) + 3, 8 * ((cell >> 6) & 63) + 3, 8 * (cell & 63) + 3}, double(fine[cell])});
  const int colours = std::max(palette.colour_count, std::min(palette.wanted_colours, int(bins.size())));
  std::vector<std::array<int, 3>> levels(colours);
  std::vector<bool> placed(colours);
  for (int i = 0; i < colours; ++i) {
    const TPaletteColour& c = palette.colour_table[i < palette.colour_count ? i : 0];
    levels[i] = {c.red >> 2, c.green >> 2, c.blue >> 2};
    placed[i] = i < palette.colour_count;
  }
  auto level_distance = [](const std::array<int, 3>& level, const int* x) {
    int d = 0;
    for (int a = 0; a < 3; ++a) d += (2 * shown_value(level[a]) - x[a]) * (2 * shown_value(level[a]) - x[a]);
    return d;
  };
  double previous_error = -1;
  for (int iteration = 0; iteration < 40; ++iteration) {
    std::vector<double> sums(3 * colours, 0.0), counts(colours, 0.0), gain(bins.size());
    double error = 0;
    for (std::size_t b = 0; b < bins.size(); ++b) {
      int best = -1, best_distance = 0;
      for (int i = 0; i < colours; ++i) {
        const int d = placed[i] ? level_distance(levels[i], bins[b].x) : -1;
        if (d >= 0 && (best < 0 || d < best_distance)) best = i, best_distance = d;
      }
      const int own = level_distance({(bins[b].x[0] - 3) / 8, (bins[b].x[1] - 3) / 8, (bins[b].x[2] - 3) / 8}, bins[b].x);
      gain[b] = bins[b].count * (best_distance - own);
      error += bins[b].count * best_distance;
      counts[best] += bins[b].count;
      for (int a = 0; a < 3; ++a) sums[3 * best + a] += bins[b].count * bins[b].x[a];
    }
    if (previous_error >= 0 && previous_error - error <= previous_error * 1e-3) break;
    previous_error = error;
    std::vector<int> idle;
    for (int i = 0; i < colours; ++i) {
      if (counts[i] == 0) {
        idle.push_back(i);
        continue;
      }
      for (int a = 0; a < 3; ++a) {
        const double mean = sums[3 * i + a] / (2 * counts[i]);
        int nearest = 0;
        for (int level = 1; level < 64; ++level)
          if (std::abs(shown_value(level) - mean) < std::abs(shown_value(nearest) - mean)) nearest = level;
        levels[i][a] = nearest;
      }
    }
    std::vector<std::size_t> worst(bins.size());
    for (std::size_t b = 0; b < bins.size(); ++b) worst[b] = b;
    std::stable_sort(worst.begin(), worst.end(), [&](std::size_t a, std::size_t b) { return gain[a] > gain[b]; });
    for (std::size_t n = 0; n < std::min(idle.size(), bins.size()) && gain[worst[n]] > 0; ++n) {
      const std::size_t b = worst[n];
      levels[idle[n]] = {(bins[b].x[0] - 3) / 8, (bins[b].x[1] - 3) / 8, (bins[b].x[2] - 3) / 8};
      placed[idle[n]] = true;
    }
    if (again) break;
  }
  int n = 0;
  for (int i = 0; i < colours; ++i)
    if (placed[i]) palette.colour_table[n++] = {shown_value(levels[i][0]), shown_value(levels[i][1]), shown_value(levels[i][2])};
  palette.colour_count = n;
  sort_palette(palette);
}

}  // namespace

TEST(PaletteRefinement, LowersTheShownErrorAndKeepsTheSort) {
  const int width = 160, height = 120;
  const Bytes rgb = footage_like(width, height, 7);
  auto refined = computed_palette(rgb, width, height, true);
  // The fine counts give the cells a plain pass 1 counts, so the median cut is the same.
  auto plain = computed_palette(rgb, width, height, false);
  std::vector<std::uint32_t> cells(histogram_cells);
  cells_from_fine(cells.data(), refined->fine_histogram.get());
  ASSERT_TRUE(std::equal(cells.begin(), cells.end(), plain->histogram.get()));

  const std::vector<std::uint32_t> fine(refined->fine_histogram.get(),
                                        refined->fine_histogram.get() + fine_histogram_cells);
  palette_compute(*plain);
  palette_compute(*refined);
  const double before = fine_histogram_error(*plain, fine.data());
  const double after = fine_histogram_error(*refined, fine.data());
  EXPECT_LT(after, before * 0.8) << before << " -> " << after;

  // Sorted as every palette is; every colour is one the player shows.
  TPalette copy = TPalette{};
  copy.colour_count = refined->colour_count;
  copy.colour_table = refined->colour_table;
  sort_palette(copy);
  EXPECT_EQ(copy.colour_table, refined->colour_table);
  for (int i = 0; i + 1 < refined->colour_count; ++i) {
    const TPaletteColour& a = refined->colour_table[i];
    const TPaletteColour& b = refined->colour_table[i + 1];
    EXPECT_LE(a.red + a.green + a.blue, b.red + b.green + b.blue);
  }
  for (int i = 0; i < refined->colour_count; ++i) {
    const TPaletteColour& c = refined->colour_table[i];
    EXPECT_EQ(c, (TPaletteColour{shown_value(c.red >> 2), shown_value(c.green >> 2), shown_value(c.blue >> 2)}));
  }
  // Both counts are cleared for the next computation.
  EXPECT_TRUE(std::all_of(refined->fine_histogram.get(), refined->fine_histogram.get() + fine_histogram_cells,
                          [](std::uint32_t k) { return k == 0; }));
  EXPECT_TRUE(std::all_of(refined->histogram.get(), refined->histogram.get() + histogram_cells,
                          [](std::uint32_t k) { return k == 0; }));

  // Saved and loaded like any palette, in both formats.
  test_support::TempDir dir;
  for (std::uint8_t format : {0, 1}) {
    const std::string name = dir.file(std::string("refined") + palette_extension[format]);
    palette_save(*refined, name, format);
    auto loaded = palette_create(256);
    palette_enable_refinement(*loaded);
    palette_load(*loaded, name, format);
    ASSERT_GE(loaded->colour_count, refined->colour_count);
    for (int i = 0; i < refined->colour_count; ++i)
      EXPECT_EQ(loaded->colour_table[i], refined->colour_table[i]) << int(format) << " colour " << i;
  }
}

TEST(PaletteRefinement, FewerOccupiedCellsThanWantedStillGiveExactColours) {
  // Four flat colours: the refinement finds them on their levels.
  Bytes rgb;
  const TPaletteColour colours[] = {{0, 0, 0}, {255, 255, 255}, {200, 16, 40}, {12, 130, 250}};
  for (const auto& c : colours)
    for (int n = 0; n < 64; ++n) rgb.insert(rgb.end(), {std::uint8_t(c.red), std::uint8_t(c.green), std::uint8_t(c.blue)});
  auto palette = computed_palette(rgb, 16, 16, true);
  palette_compute(*palette);
  ASSERT_EQ(palette->colour_count, 4);
  for (const auto& c : colours) {
    const TPaletteColour shown{shown_value(c.red >> 2), shown_value(c.green >> 2), shown_value(c.blue >> 2)};
    EXPECT_NE(std::find(palette->colour_table.begin(), palette->colour_table.begin() + 4, shown),
              palette->colour_table.begin() + 4)
        << c.red << "," << c.green << "," << c.blue;
  }
}

// A palette made for every frame of a moving picture (as -old -loc does)
// starts from the last frame's colours and leaves the exact table of its
// own, its cells of the frame's levels made at once: they hold the very
// lists a look-up makes, and map every pixel to the truly nearest colour.
TEST(PaletteRefinement, PalettesPerFrameLeaveTheLookUpsLists) {
  const int width = 96, height = 64;
  auto palette = palette_create(256);
  palette_enable_refinement(*palette);
  for (std::uint32_t frame = 0; frame < 4; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // A different picture each frame, sharing most colours with the last.
    Bytes rgb = footage_like(width, height, 20 + frame);
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i] = static_cast<std::uint8_t>(std::min(255, rgb[i] + 3 * int(frame)));
    palette_clear_histogram(palette_histogram(*palette));
    palette_add_rgb(*palette, rgb.data(), width, height);
    palette_compute(*palette);
    ASSERT_TRUE(palette->exact_nearest);
    ASSERT_TRUE(palette->exact_nearest->built_for(*palette));
    TExactNearest fresh(palette->colour_table, palette->colour_count);
    int cells = 0;
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      const std::uint32_t cell = static_cast<std::uint32_t>(fine_cell_of_colour(rgb[i], rgb[i + 1], rgb[i + 2]));
      const TExactNearest::TCandidate* made = nullptr;
      std::uint32_t made_count = 0;
      ASSERT_TRUE(palette->exact_nearest->made_cell(cell, made, made_count)) << cell;
      fresh.nearest(rgb[i], rgb[i + 1], rgb[i + 2]);
      const TExactNearest::TCandidate* looked_up = nullptr;
      std::uint32_t looked_up_count = 0;
      ASSERT_TRUE(fresh.made_cell(cell, looked_up, looked_up_count));
      ASSERT_EQ(made_count, looked_up_count) << cell;
      for (std::uint32_t k = 0; k < made_count; ++k) ASSERT_EQ(made[k].index, looked_up[k].index) << cell << " " << k;
      ++cells;
    }
    Bytes mapped(static_cast<std::size_t>(width) * height);
    TLazyPaletteMapper lazy(*palette);
    palette_map(lazy, rgb.data(), mapped.data(), width, height);
    int wrong = 0;
    for (std::size_t p = 0; p < mapped.size(); ++p)
      wrong += mapped[p] != brute_force_exact(*palette, rgb[3 * p], rgb[3 * p + 1], rgb[3 * p + 2]);
    EXPECT_EQ(wrong, 0) << "of " << mapped.size();
    EXPECT_GT(cells, 0);
  }
}

// The refinement weighs only the colours that can have changed a level's
// nearest colour, and a palette made again starts from the last table: the
// palettes are those of the plain way, from the median cut and per frame.
TEST(PaletteRefinement, GivesThePalettesOfAFullSearch) {
  const int width = 128, height = 96;
  auto palette = palette_create(256);
  palette_enable_refinement(*palette);
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    Bytes rgb = footage_like(width, height, 40 + frame);
    for (std::size_t i = 1; i < rgb.size(); i += 3) rgb[i] = static_cast<std::uint8_t>(std::max(0, rgb[i] - 4 * int(frame)));
    palette_clear_histogram(palette_histogram(*palette));
    palette_add_rgb(*palette, rgb.data(), width, height);
    const std::vector<std::uint32_t> fine(palette->fine_histogram.get(), palette->fine_histogram.get() + fine_histogram_cells);
    // The plain way's start: the median cut, or the last frame's colours.
    auto expected = palette_create(256);
    if (frame == 0) {
      cells_from_fine(expected->histogram.get(), fine.data());
      build_palette(*expected);
    } else {
      expected->colour_table = palette->colour_table;
      expected->colour_count = palette->colour_count;
    }
    reference_refinement(*expected, fine, frame > 0);
    palette_compute(*palette);
    ASSERT_EQ(palette->colour_count, expected->colour_count);
    for (int i = 0; i < expected->colour_count; ++i)
      ASSERT_EQ(palette->colour_table[i], expected->colour_table[i]) << "colour " << i;
  }
}

struct TExactCase {
  const char* what;
  std::vector<TPaletteColour> colours;
};

class ExactMapping : public ::testing::TestWithParam<TExactCase> {};

TEST_P(ExactMapping, EqualsBruteForceNearest) {
  auto palette = make_palette(GetParam().colours);
  palette->refined = true;
  // Every colour on a grid of odd steps (so all residues of the cells come
  // up), plus random colours.
  Bytes rgb;
  for (int r = 0; r < 256; r += 7)
    for (int g = 0; g < 256; g += 5)
      for (int b = 0; b < 256; b += 3) rgb.insert(rgb.end(), {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)});
  std::mt19937 random(11);
  for (int n = 0; n < 50000; ++n)
    for (int k = 0; k < 3; ++k) rgb.push_back(static_cast<std::uint8_t>(random() & 255));
  const int pixels = static_cast<int>(rgb.size() / 3);
  Bytes mapped(static_cast<std::size_t>(pixels));
  TLazyPaletteMapper lazy(*palette);
  palette_map(lazy, rgb.data(), mapped.data(), pixels, 1);
  int wrong = 0;
  for (int i = 0; i < pixels; ++i)
    wrong += mapped[i] != brute_force_exact(*palette, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  EXPECT_EQ(wrong, 0) << "of " << pixels;

  // The rest of the table made at once, beside the cells those look-ups made:
  // other colours get the same answers as the brute force.
  palette_exact_nearest(*palette)->complete();
  Bytes more;
  std::mt19937 other(12);
  for (int n = 0; n < 50000; ++n)
    for (int k = 0; k < 3; ++k) more.push_back(static_cast<std::uint8_t>(other() & 255));
  Bytes more_mapped(more.size() / 3);
  palette_map(lazy, more.data(), more_mapped.data(), static_cast<int>(more_mapped.size()), 1);
  wrong = 0;
  for (std::size_t i = 0; i < more_mapped.size(); ++i)
    wrong += more_mapped[i] != brute_force_exact(*palette, more[3 * i], more[3 * i + 1], more[3 * i + 2]);
  EXPECT_EQ(wrong, 0) << "after complete()";

  // The half-resolution mapping: the truly nearest of the truncated average.
  const int width = 64, height = 2;
  Bytes picture(rgb.begin(), rgb.begin() + width * height * 3);
  Bytes half(static_cast<std::size_t>(width) * height);
  palette_map_half(TPaletteMapper(*palette), picture.data(), half.data(), width, height);
  for (int x = 0; x < width; x += 2) {
    int sum[3] = {0, 0, 0};
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        for (int k = 0; k < 3; ++k) sum[k] += picture[3 * ((dy * width) + x + dx) + k];
    const int want = brute_force_exact(*palette, sum[0] / 4, sum[1] / 4, sum[2] / 4);
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) EXPECT_EQ(half[dy * width + x + dx], want) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, ExactMapping,
    ::testing::Values(TExactCase{"random256", random_colours(256, 3)}, TExactCase{"random17", random_colours(17, 5)},
                      // Equal distances everywhere between the two: the lower index wins.
                      TExactCase{"ties", {{100, 100, 100}, {102, 100, 100}, {101, 101, 101}, {101, 99, 101}}},
                      TExactCase{"duplicates", {{10, 20, 30}, {10, 20, 30}, {200, 100, 50}, {10, 20, 30}}},
                      // A palette file padded with black.
                      TExactCase{"padded", [] {
                                   auto colours = random_colours(40, 9);
                                   colours.resize(256, TPaletteColour{0, 0, 0});
                                   return colours;
                                 }()},
                      TExactCase{"one", {{128, 64, 32}}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ExactMapping, FollowsAChangedTable) {
  auto palette = make_palette({{0, 0, 0}, {255, 255, 255}});
  palette->refined = true;
  EXPECT_EQ(palette_nearest(TPaletteMapper(*palette), 100, 100, 100), 0);
  // New colours: the table is rebuilt, not answered from the old one.
  palette->colour_table[1] = TPaletteColour{120, 120, 120};
  EXPECT_EQ(palette_nearest(TPaletteMapper(*palette), 100, 100, 100), 1);
  palette->colour_count = 1;
  EXPECT_EQ(palette_nearest(TPaletteMapper(*palette), 200, 200, 200), 0);
}

// A clip like footage (smooth gradients, noise, motion), 256 x 128 so that
// FFmpeg's rows have no padding and -old frames fit one chunk.
TEST(PaletteRefinement, RefinedMoviesDecodeCloserToTheSource) {
  test_support::TempDir dir;
  const std::string source = dir.file("clip.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "gradients=size=256x128:rate=15:duration=1:speed=0.05,noise=alls=12:allf=t",
               "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  std::string error;
  const auto original = test_support::decode_frames(source, "rgb24", &error);
  ASSERT_EQ(original.size(), 15u) << error;
  struct TRun {
    const char* what;
    std::vector<std::string> options;
  };
  for (const TRun& run : {TRun{"default", {"-rate", "150"}}, TRun{"old", {"-old"}}, TRun{"dither", {"-dither"}}}) {
    double quality[2] = {0, 0};
    for (int refined = 0; refined < 2; ++refined) {
      const std::string movie = dir.file(std::string(run.what) + (refined ? "-refined.mve" : ".mve"));
      std::vector<std::string> argv = {QUARVEL_BIN, source, movie, "-ns"};
      argv.insert(argv.end(), run.options.begin(), run.options.end());
      if (refined) argv.push_back("-refine");
      const auto r = test_support::run(argv, dir.path());
      ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
      EXPECT_EQ(test_support::decode_warnings(movie), "") << movie;
      const auto decoded = test_support::decode_frames(movie, "rgb24", &error);
      ASSERT_EQ(decoded.size(), original.size()) << movie << " " << error;
      quality[refined] = test_support::centred_psnr(decoded, 256, 128, original, 256, 128);
    }
    EXPECT_GT(quality[1], quality[0] + 0.3) << run.what << ": " << quality[0] << " dB, refined " << quality[1];
  }
}

// With the exact mapping the block coder's two- and four-colour stages fit
// their colours to the source: every pixel (every 2x2 cell in the cell order)
// takes the nearest of the stage's colours, the errors are the pixel sums, the
// colours keep the order the codes need, and in all the error is lower than
// with the plain mapping's merging.
TEST(PaletteRefinement, BlockStagesFitTheSourceInTheCodesOrder) {
  constexpr int width = 64;
  constexpr int height = 32;
  const Bytes rgb = footage_like(width, height, 11);
  auto refined = computed_palette(rgb, width, height, true);
  palette_compute(*refined);
  std::uint8_t entries[1024] = {};
  const int count = palette_get(*refined, entries);
  auto plain = palette_create(256);
  palette_set(*plain, entries, count);

  struct TSide {
    TFrameViews views;
    std::ostringstream console;
    TFrameEncoder encoder{views, console};
  };
  TSide sides[2];  // plain, refined
  for (int k = 0; k < 2; ++k) {
    sides[k].views.setup(width, height);
    sides[k].encoder.setup_palette_tables(std::make_shared<const TPaletteMapper>(k ? *refined : *plain), width);
    sides[k].views.rotate_views(false);
  }
  // The same views for both: the refined mapping of the picture, and of its 2x2 means.
  Bytes view(width * height), half(width * height);
  const TPaletteMapper refined_mapper(*refined);
  palette_map(refined_mapper, rgb.data(), view.data(), width, height);
  palette_map_half(refined_mapper, rgb.data(), half.data(), width, height);
  const std::uint8_t* shown = sides[1].views.palette_rgb.data();
  auto pixel_error = [&](int offset, std::uint8_t c) {
    int e = 0;
    for (int k = 0; k < 3; ++k) {
      const int d = rgb[3 * static_cast<std::size_t>(offset) + k] - shown[4 * c + k];
      e += d * d;
    }
    return e;
  };

  struct TCase {
    int edge;
    unsigned options;
    bool cells;
  };
  long long sums[2] = {0, 0};
  int stages = 0;
  for (const TCase& c : {TCase{8, approx_raw_error | approx_solid_error, false},
                         TCase{8, approx_raw_error | approx_cell_order, true},
                         TCase{4, approx_solid_error | approx_fill_in, false}}) {
    for (int by = 0; by + c.edge <= height; by += c.edge)
      for (int bx = 0; bx + c.edge <= width; bx += c.edge) {
        SCOPED_TRACE("edge " + std::to_string(c.edge) + (c.cells ? " cells" : "") + " at " + std::to_string(bx) +
                     "," + std::to_string(by));
        const int offset = by * width + bx;
        TBlockApprox r[2];
        std::uint8_t maps[2][4][64];
        for (int k = 0; k < 2; ++k) {
          r[k].two_map = maps[k][0];
          r[k].two_pixels = maps[k][1];
          r[k].four_map = maps[k][2];
          r[k].four_pixels = maps[k][3];
          sides[k].encoder.set_block_size(c.edge);
          sides[k].encoder.approximate_block(&rgb[3 * static_cast<std::size_t>(offset)],
                                             (c.cells ? half : view).data() + offset, c.options, r[k]);
        }
        const TBlockApprox& a = r[1];
        TFrameEncoder& encoder = sides[1].encoder;
        const int unit = c.cells ? 2 : 1;
        // Every unit's colour is one of the n nearest (ties allowed).
        auto check_nearest = [&](const std::uint8_t* pixels, const std::uint8_t* colours, int n) {
          for (int y = 0; y < c.edge; y += unit)
            for (int x = 0; x < c.edge; x += unit) {
              auto unit_error = [&](std::uint8_t colour) {
                int e = 0;
                for (int v = 0; v < unit; ++v)
                  for (int u = 0; u < unit; ++u) e += pixel_error(offset + (y + v) * width + x + u, colour);
                return e;
              };
              const int own = unit_error(pixels[y * c.edge + x]);
              for (int j = 0; j < n; ++j) EXPECT_LE(own, unit_error(colours[j])) << x << "," << y;
              for (int v = 0; v < unit; ++v)
                for (int u = 0; u < unit; ++u) EXPECT_EQ(pixels[(y + v) * c.edge + x + u], pixels[y * c.edge + x]);
            }
        };
        if (a.has_two) {
          ++stages;
          EXPECT_LT(a.two_colours[0], a.two_colours[1]);
          EXPECT_EQ(a.two_error, encoder.block_error(&rgb[3 * static_cast<std::size_t>(offset)], a.two_pixels));
          for (int p = 0; p < c.edge * c.edge; ++p) ASSERT_EQ(a.two_pixels[p], a.two_colours[a.two_map[p]]) << p;
          check_nearest(a.two_pixels, a.two_colours.data(), 2);
        }
        if (a.has_four) {
          ++stages;
          const auto& f = a.four_colours;
          const int n = a.four_count;
          ASSERT_TRUE(n == 3 || n == 4);
          if (!c.cells) {
            EXPECT_TRUE(f[0] < f[1] && f[1] < f[2] && (n == 4 ? f[2] < f[3] : f[3] == f[2]));
          } else {
            EXPECT_TRUE(f[0] < f[1] && (n == 4 ? f[1] < f[3] && f[3] < f[2] : f[1] < f[2] && f[3] == 0));
          }
          EXPECT_EQ(a.four_error, encoder.block_error(&rgb[3 * static_cast<std::size_t>(offset)], a.four_pixels));
          for (int p = 0; p < c.edge * c.edge; ++p) {
            ASSERT_LT(a.four_map[p], n) << p;
            ASSERT_EQ(a.four_pixels[p], f[a.four_map[p]]) << p;
          }
          check_nearest(a.four_pixels, f.data(), n);
        }
        for (int k = 0; k < 2; ++k) sums[k] += r[k].two_error + r[k].four_error;
      }
  }
  EXPECT_GT(stages, 40);
  EXPECT_LT(sums[1], sums[0]);
}
