// Frame encoder: the colour approximation of a block, the candidates a block
// offers (and in which order), and the motion search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <sstream>
#include <tuple>
#include <vector>

#include "block_coding_crafted.h"
#include "frame_encoder_test_kit.h"
#include "blocks/frame_encoder.h"
#include "colours/palette_mapper.h"
#include "colours/pixel_mapping.h"

using block_coding_crafted::colours_of;
using encoder_kit::Bytes;

namespace {

// Views of a W x H frame with a palette, the encoder on top, and a source
// frame of red-green-blue bytes.
struct EncoderRig {
  int width;
  int height;
  std::unique_ptr<TPalette> palette;
  TFrameViews views;
  std::ostringstream console;
  // Declared after views and console because members are initialised in declaration order and the
  // encoder takes both when it is constructed.
  TFrameEncoder encoder{views, console};
  Bytes source;

  EncoderRig(int w, int h, std::unique_ptr<TPalette> p = encoder_kit::grey_palette())
      : width(w), height(h), palette(std::move(p)), source(static_cast<std::size_t>(w * h * 3), 0) {
    views.setup(w, h);
    encoder.setup_palette_tables(std::make_shared<const TPaletteMapper>(*palette), w);
    views.rotate_views(false);
    std::fill_n(views.current_view.get(), w * h, 0);
    std::fill_n(views.half_res_view.get(), w * h, 0);
  }
  // Next frame: the views rotate (current becomes previous).
  void next_frame(bool high_quality = false) { views.rotate_views(high_quality); }

  // The view is a parameter because all views share one layout, a byte per pixel and width pixels
  // per row.
  std::uint8_t* view_pixel(std::uint8_t* view, int x, int y) { return view + y * width + x; }
  std::uint8_t* source_pixel(int x, int y) { return &source[static_cast<std::size_t>((y * width + x) * 3)]; }
  void set_source_grey(int x, int y, int v) {
    std::uint8_t* p = source_pixel(x, y);
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(v);
  }
  // Fills block (bx, by) of a view and the same pixels of the source with
  // greys given per pixel (grey palette: index v is the colour (v, v, v)).
  template <class F>
  void paint(std::uint8_t* view, int bx, int by, F index_at, bool also_source = true) {
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const int v = index_at(x, y);
        *view_pixel(view, bx * 8 + x, by * 8 + y) = static_cast<std::uint8_t>(v);
        // Passing false leaves the source alone, for tests that want the view and source to differ
        // or that paint a reference view.
        if (also_source) set_source_grey(bx * 8 + x, by * 8 + y, v);
      }
  }
  // Keeps the order in which the encoder offers its candidates, since the tests check that order
  // too.
  std::vector<std::uint8_t> codes(int count) {
    std::vector<std::uint8_t> list;
    for (int i = 0; i < count; ++i) list.push_back(encoder.candidate(i)->code);
    return list;
  }
  // The size is part of the key, so the caller names the exact form of a code it expects. Returns
  // null when that form is not offered.
  const TBlockCandidate* find(int count, std::uint8_t code, int size) {
    for (int i = 0; i < count; ++i)
      if (encoder.candidate(i)->code == code && encoder.candidate(i)->size == size) return encoder.candidate(i);
    return nullptr;
  }
};

// Storage for the pixel outputs, which TBlockApprox only points to. It must outlive the result
// attached to it; 64 entries serve an 8x8 block, and a 4x4 one uses the first 16.
struct Destinations {
  std::uint8_t two_map[64] = {}, four_map[64] = {}, two_pixels[64] = {}, four_pixels[64] = {};
  void attach(TBlockApprox& r) {
    r.two_map = two_map;
    r.four_map = four_map;
    r.two_pixels = two_pixels;
    r.four_pixels = four_pixels;
  }
};

}  // namespace

TEST(Approximate, OneIndexBlockMergesToItself) {
  EncoderRig rig(16, 8);
  // The view holds grey 9 and the source grey 12, so each channel is off by 3 and the error is 64
  // * 3 * 9 = 1728. With a single index the solid colour is that index, hence the equal errors.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int, int) { return 9; }, false);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) rig.set_source_grey(x, y, 12);
  TBlockApprox r;
  Destinations d;
  d.attach(r);
  rig.encoder.set_block_size(8);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_raw_error | approx_solid_error, r);
  EXPECT_EQ(r.colour_count, 1);
  EXPECT_EQ(r.solid_colour, 9);
  EXPECT_EQ(r.raw_error, 64 * 3 * 9);
  EXPECT_EQ(r.solid_error, r.raw_error);
  EXPECT_FALSE(r.has_two);
  EXPECT_FALSE(r.has_four);
}

TEST(Approximate, TwoColoursAscendingWithTheirMapAndTheMeanAsSolid) {
  EncoderRig rig(16, 8);
  // 20 is met first in raster order, so the ascending colours below come from sorting and not from
  // the order of appearance.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int x, int) { return x < 3 ? 20 : 10; });
  TBlockApprox r;
  Destinations d;
  d.attach(r);
  rig.encoder.set_block_size(8);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_raw_error | approx_solid_error, r);
  EXPECT_EQ(r.colour_count, 2);
  ASSERT_TRUE(r.has_two);
  EXPECT_FALSE(r.has_four);
  EXPECT_EQ(r.two_colours[0], 10);
  EXPECT_EQ(r.two_colours[1], 20);
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(d.two_map[p], p % 8 < 3 ? 1 : 0) << p;
    EXPECT_EQ(d.two_pixels[p], p % 8 < 3 ? 20 : 10) << p;
  }
  EXPECT_EQ(r.two_error, 0);
  EXPECT_EQ(r.raw_error, 0);
  // 24 pixels of 20 and 40 of 10: the mean grey 13 (truncated).
  EXPECT_EQ(r.solid_colour, rig.encoder.nearest_index(13, 13, 13));
}

TEST(Approximate, FiveColoursPassFourThenTwo) {
  EncoderRig rig(16, 8);
  // Columns 0-1: 0, 2-3: 100, 4: 104, 5-6: 200, 7: 250; 100 and 104 merge first.
  const int column_index[8] = {0, 0, 100, 100, 104, 200, 200, 250};
  rig.paint(rig.views.current_view.get(), 0, 0, [&](int x, int) { return column_index[x]; });
  TBlockApprox r;
  Destinations d;
  d.attach(r);
  rig.encoder.set_block_size(8);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), 0, r);
  EXPECT_EQ(r.colour_count, 5);
  ASSERT_TRUE(r.has_four);
  const std::uint8_t merged = rig.encoder.nearest_index(101, 101, 101);  // (16*100 + 8*104) / 24
  // Guards the example: if the merged grey fell on one of the other three, it would be absorbed
  // and no four colours would remain.
  ASSERT_TRUE(merged != 0 && merged != 200 && merged != 250);
  const std::uint8_t expected_colours[4] = {0, merged, 200, 250};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.four_colours[static_cast<std::size_t>(i)], expected_colours[i]);
  for (int p = 0; p < 64; ++p) {
    const int x = p % 8;
    // Columns 2 to 4 held 100 and 104 and share value 1 after the merge.
    const int value = x < 2 ? 0 : x < 5 ? 1 : x < 7 ? 2 : 3;
    EXPECT_EQ(d.four_map[p], value) << p;
    EXPECT_EQ(d.four_pixels[p], expected_colours[value]) << p;
  }
  EXPECT_TRUE(r.has_two);
  // Holds whichever pair merges on the way from four colours to two.
  EXPECT_LT(r.two_colours[0], r.two_colours[1]);
  EXPECT_EQ(r.raw_error, 0);  // options off
  EXPECT_EQ(r.solid_error, 0);

  // Every group is cleared on return: a second run gives the same answer.
  TBlockApprox again;
  Destinations d2;
  d2.attach(again);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), 0, again);
  EXPECT_EQ(again.four_colours, r.four_colours);
  EXPECT_EQ(again.two_colours, r.two_colours);
  EXPECT_EQ(again.solid_colour, r.solid_colour);
}

// Colours (0,0,0), (0,0,2) and (2,2,4): the first two are closest, and their
// mean falls into the colour cell whose nearest colour (by the mapping) is
// the third, so the merge takes all three at once: no two-colour stage.
TEST(Approximate, MergeLandingOnTheThirdColourSkipsTwoColours) {
  auto palette = palette_create(256);
  const std::uint8_t entries[12] = {0, 0, 0, 0, 0, 0, 2, 0, 2, 2, 4, 0};
  palette_set(*palette, entries, 3);
  EncoderRig rig(16, 8, std::move(palette));
  // Squared distances are 4 between entries 0 and 1, 12 between 1 and 2, and 24 between 0 and 2,
  // so 0 and 1 merge first. This checks that a blue between them maps to entry 2.
  ASSERT_EQ(rig.encoder.nearest_index(0, 0, 1), 2);
  // Index 0 covers 32 pixels, index 1 and index 2 cover 16 each. The merged blue is 16 * 2 / 48,
  // truncated to 0, and that mean has to map to index 2 for the merge to take in the third colour.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int x, int y) { return y < 4 ? (x < 4 ? 0 : 1) : (x < 4 ? 2 : 0); }, false);
  TBlockApprox r;
  Destinations d;
  d.attach(r);

  rig.encoder.set_block_size(8);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_solid_error | approx_fill_in, r);
  EXPECT_EQ(r.colour_count, 3);
  // Three colours already count as the four-colour stage, recorded before the merge that swallows
  // them.
  EXPECT_TRUE(r.has_four);
  EXPECT_FALSE(r.has_two);
  EXPECT_EQ(r.solid_colour, 2);
  // Fill-in: the two-colour outputs become the solid colour.
  EXPECT_EQ(r.two_colours[0], 2);
  EXPECT_EQ(r.two_colours[1], 2);
  // Fill-in copies the solid error, which is why that option is set along with it.
  EXPECT_EQ(r.two_error, r.solid_error);
  for (int p = 0; p < 64; ++p) {
    EXPECT_EQ(d.two_pixels[p], 2);
    EXPECT_EQ(d.two_map[p], 0);
  }
  // Three colours: ascending, P3 = P2 (pixel order) ...
  EXPECT_EQ(r.four_colours, (std::array<std::uint8_t, 4>{0, 1, 2, 2}));
  // ... or P3 = 0 with the cell order.
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_cell_order, r);
  EXPECT_EQ(r.four_colours, (std::array<std::uint8_t, 4>{0, 1, 2, 0}));
}

TEST(Approximate, FourColoursInCellOrderExchangeTheTwoLargest) {
  EncoderRig rig(16, 8);
  // Quadrants in raster order, deliberately unsorted. Ascending they are 10, 40, 90, 200, and the
  // cell order exchanges the last two.
  const int quadrant_index[4] = {40, 10, 200, 90};
  rig.paint(rig.views.current_view.get(), 0, 0, [&](int x, int y) { return quadrant_index[(y / 4) * 2 + x / 4]; });
  TBlockApprox r;
  Destinations d;
  d.attach(r);
  rig.encoder.set_block_size(8);
  rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_cell_order, r);
  ASSERT_TRUE(r.has_four);
  EXPECT_EQ(r.four_colours, (std::array<std::uint8_t, 4>{10, 40, 200, 90}));
  // Map positions are y * 8 + x, so 0, 4, 32 and 36 are the first pixels of the four quadrants.
  EXPECT_EQ(d.four_map[0], 1);   // 40
  EXPECT_EQ(d.four_map[4], 0);   // 10
  EXPECT_EQ(d.four_map[32], 2);  // 200
  EXPECT_EQ(d.four_map[36], 3);  // 90
}

// A block of uniform 2x2 cells (as the half-resolution picture draws) takes
// its census a cell at a time in the cell order: every result agrees with the
// pixel order's, apart from the order of the four colours.
TEST(Approximate, CellBlockAgreesWithThePixelOrder) {
  // Covers blocks that start at the two-colour stage, start at the four-colour stage, or need
  // merges first, up to a colour for each of the 16 cells.
  const int colour_counts[] = {2, 3, 4, 5, 9, 16};
  std::mt19937 random(7);
  for (const int colours : colour_counts) {
    SCOPED_TRACE(colours);
    EncoderRig rig(16, 8);
    std::vector<int> cell_index(16);
    // Every one of the colours in some cell, in shuffled places.
    for (int k = 0; k < 16; ++k) {
      // The first cells take each colour once, so the census must find exactly this many; the rest
      // repeat colours at random.
      const int colour = k < colours ? k : static_cast<int>(random() % static_cast<unsigned>(colours));
      // Spreads the colours 17 greys apart from 3. For colour 15 the value is 258, which becomes
      // index 2 when painted and still differs from the other fifteen.
      cell_index[static_cast<std::size_t>(k)] = 17 * colour + 3;
    }
    std::shuffle(cell_index.begin(), cell_index.end(), random);
    rig.paint(
        rig.views.current_view.get(), 0, 0,
        [&](int x, int y) { return cell_index[static_cast<std::size_t>((y / 2) * 4 + x / 2)]; }, false);
    // A random source gives nonzero errors, so equal errors below are a real comparison.
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) rig.set_source_grey(x, y, static_cast<int>(random() % 256));
    rig.encoder.set_block_size(8);
    // Fill-in defines the two-colour and four-colour outputs for every count, so pixels and maps
    // can be compared without asking which stages were reached.
    const unsigned options = approx_raw_error | approx_solid_error | approx_fill_in;
    TBlockApprox pixel;
    TBlockApprox cell;
    Destinations pd;
    Destinations cd;
    pd.attach(pixel);
    cd.attach(cell);
    rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), options, pixel);
    rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), options | approx_cell_order, cell);
    EXPECT_EQ(cell.colour_count, colours);
    EXPECT_EQ(cell.colour_count, pixel.colour_count);
    EXPECT_EQ(cell.raw_error, pixel.raw_error);
    EXPECT_EQ(cell.solid_colour, pixel.solid_colour);
    EXPECT_EQ(cell.solid_error, pixel.solid_error);
    EXPECT_EQ(cell.has_two, pixel.has_two);
    EXPECT_EQ(cell.two_colours, pixel.two_colours);
    EXPECT_EQ(cell.two_error, pixel.two_error);
    EXPECT_EQ(cell.has_four, pixel.has_four);
    EXPECT_EQ(cell.four_error, pixel.four_error);
    EXPECT_EQ(Bytes(cd.two_pixels, cd.two_pixels + 64), Bytes(pd.two_pixels, pd.two_pixels + 64));
    EXPECT_EQ(Bytes(cd.two_map, cd.two_map + 64), Bytes(pd.two_map, pd.two_map + 64));
    // Pixels are compared but not the four-colour maps: exchanging the two largest colours swaps
    // map values 2 and 3 while each pixel keeps its colour.
    EXPECT_EQ(Bytes(cd.four_pixels, cd.four_pixels + 64), Bytes(pd.four_pixels, pd.four_pixels + 64));
    // Skipped when the stage was not reached, because fill-in then repeats one colour and the
    // exchange below does not describe it.
    if (pixel.has_four) {
      std::array<std::uint8_t, 4> expected = pixel.four_colours;
      // Differing last entries mean four real colours, which the cell order exchanges. Equal ones
      // mean three colours padded with the third, where the cell order puts 0 instead.
      if (expected[2] != expected[3])
        std::swap(expected[2], expected[3]);
      else
        expected[3] = 0;
      EXPECT_EQ(cell.four_colours, expected);
    }
  }
}

TEST(Evaluate, OneIndexBlockOffersRawSolidHalfResAndQuadrantSolid) {
  EncoderRig rig(16, 8);
  // View, half-resolution view and source all hold 77, so every candidate draws the same picture
  // and must report the same error. One index leaves nothing for two or four colours to describe.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int, int) { return 77; });
  rig.paint(rig.views.half_res_view.get(), 0, 0, [](int, int) { return 77; }, false);
  const int count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  EXPECT_EQ(rig.codes(count), (std::vector<std::uint8_t>{code_raw, code_solid, code_half_res, code_quad_solid}));
  TCandidateInstances& in = rig.encoder.instances();
  EXPECT_EQ(in.solid.colour, 77);
  EXPECT_EQ(in.solid.error, in.raw.error);
  EXPECT_EQ(in.quad_solid.error, in.raw.error);
  // One colour per quadrant, repeated even when all four agree.
  EXPECT_EQ(colours_of<4>(in.quad_solid), (std::array<std::uint8_t, 4>{77, 77, 77, 77}));
  EXPECT_EQ(rig.encoder.block_size(), 4);  // left in 4x4 mode
}

TEST(Evaluate, CheckerboardReplacesThePixelPatternTwoColourBlock) {
  EncoderRig rig(16, 8);
  // Even x + y gives 10, the first sample. The half-resolution block is one flat 15, so no cell
  // pattern joins the list.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int x, int y) { return (x + y) % 2 ? 20 : 10; });
  rig.paint(rig.views.half_res_view.get(), 0, 0, [](int, int) { return 15; }, false);
  const int count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  EXPECT_EQ(rig.codes(count), (std::vector<std::uint8_t>{code_raw, code_solid, code_checker, code_half_res,
                                                         code_quad_solid, code_quad_two_colour}));
  const TCandidateInstances& in = rig.encoder.instances();
  EXPECT_EQ(in.checker.samples, (std::array<std::uint8_t, 2>{10, 20}));
  EXPECT_EQ(in.checker.error, 0);
  EXPECT_EQ(in.checker.size, 2);
  // The checkerboard needs just its two samples, and the two-colour pixel form of the same picture
  // is marked unavailable and not offered.
  EXPECT_EQ(in.two_colour_pixels.error, unavailable_error);
  EXPECT_EQ(in.quad_two_colour.error, 0);
  // Each quadrant stores its own ascending pair; all four corners have even x + y, so each
  // quadrant is the same small checkerboard.
  EXPECT_EQ(colours_of<8>(in.quad_two_colour), (std::array<std::uint8_t, 8>{10, 20, 10, 20, 10, 20, 10, 20}));
}

TEST(Evaluate, CellPatternsComeFromTheHalfResolutionPicture) {
  EncoderRig rig(16, 8);
  // The view block holds many greys between 60 and 109, none of them 10 or 20, so the colours
  // found below can only come from the half-resolution view.
  rig.paint(rig.views.current_view.get(), 0, 0, [](int x, int y) { return (x * 7 + y * 13) % 50 + 60; });
  // Half resolution: cells of 10 and 20, and of four colours in the second block.
  rig.paint(rig.views.half_res_view.get(), 0, 0, [](int x, int y) { return (x / 2 + y / 2) % 2 ? 20 : 10; }, false);
  int count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  const TBlockCandidate* cells2 = rig.find(count, code_two_colour, 4);
  ASSERT_NE(cells2, nullptr);
  // Here the pair stands with 20 first, unlike the ascending pair of a pixel pattern.
  EXPECT_EQ(colours_of<2>(rig.encoder.instances().two_colour_cells), (std::array<std::uint8_t, 2>{20, 10}));
  EXPECT_EQ(rig.console.str(), "");
  // Two colours in the cells offer no four-colour cell form.
  EXPECT_EQ(rig.find(count, code_four_colour, 8), nullptr);

  rig.paint(rig.views.current_view.get(), 1, 0, [](int x, int y) { return (x * 7 + y * 13) % 50 + 60; });
  // Cells along each diagonal share a colour. Sorted they are 5, 30, 60, 90, and the exchange of
  // the cell order gives 5, 30, 90, 60.
  const int cell_index[4] = {30, 5, 90, 60};
  rig.paint(rig.views.half_res_view.get(), 1, 0, [&](int x, int y) { return cell_index[(x / 2 + y / 2) % 4]; }, false);
  // Block 1 is the second block of the row, columns 8 to 15.
  count = rig.encoder.evaluate_block(rig.source.data(), 1, false);
  ASSERT_NE(rig.find(count, code_four_colour, 8), nullptr);
  EXPECT_EQ(colours_of<4>(rig.encoder.instances().four_colour_cells), (std::array<std::uint8_t, 4>{5, 30, 90, 60}));
}

// evaluate_block takes the census of the view block and of its quadrants in
// one pass; every block of a frame must still give what approximating the
// block and each quadrant alone gives, whatever the blocks before it left
// behind (blocks of one index, colours shared between quadrants, many colours).
TEST(Evaluate, BlockAndQuadrantsAgreeWithApproximatingEachAlone) {
  // 64 x 32 pixels are 8 columns by 4 rows, the 32 blocks that n runs through.
  EncoderRig rig(64, 32, encoder_kit::cube_palette());
  std::mt19937 random(5);
  const int colour_counts[] = {1, 2, 3, 4, 1, 5, 7, 9, 1, 16, 30, 64};
  std::uint8_t* view = rig.views.current_view.get();
  for (int n = 0; n < 32; ++n) {
    const int colours = colour_counts[n % 12];
    std::vector<int> pool;
    // Neighbouring pool entries differ modulo 6, so the first six are distinct; later ones may
    // repeat, and the count is an upper bound. The largest index is 39 * 6 + 5 = 239.
    for (int k = 0; k < colours; ++k) pool.push_back(static_cast<int>(random() % 40) * 6 + k % 6);
    rig.paint(view, n % 8, n / 8, [&](int, int) { return pool[random() % pool.size()]; }, false);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        for (int k = 0; k < 3; ++k) rig.source_pixel((n % 8) * 8 + x, (n / 8) * 8 + y)[k] = static_cast<std::uint8_t>(random());
  }
  // All blocks are painted before the first is evaluated, and one encoder takes them in turn, so
  // anything left over from one block would disturb the next.
  for (int n = 0; n < 32; ++n) {
    SCOPED_TRACE(n);
    rig.encoder.evaluate_block(rig.source.data(), n, false);
    // A copy, so the approximate_block calls below cannot alter what is being compared.
    const TCandidateInstances in = rig.encoder.instances();
    // Block 10 is column 2 of row 1: 8 * 64 + 16 = 528 pixels, and three times that in source
    // bytes.
    const std::size_t offset = static_cast<std::size_t>((n / 8) * 8 * rig.width + (n % 8) * 8);
    const std::uint8_t* source = rig.source.data() + 3 * offset;

    // Needed in each round, because evaluate_block and the quadrant checks below leave the encoder
    // in 4x4 mode.
    rig.encoder.set_block_size(8);
    TBlockApprox block;
    Destinations bd;
    bd.attach(block);
    rig.encoder.approximate_block(source, view + offset, approx_raw_error | approx_solid_error, block);
    EXPECT_EQ(in.raw.error, block.raw_error);
    EXPECT_EQ(in.solid.colour, block.solid_colour);
    EXPECT_EQ(in.solid.error, block.solid_error);
    // The block is approximated without fill-in, so its four-colour outputs count only if that
    // stage was reached.
    if (block.has_four) {
      EXPECT_EQ(in.four_colour_pixels.error, block.four_error);
      EXPECT_EQ(Bytes(in.four_colour_pixels.pixels.begin(), in.four_colour_pixels.pixels.end()),
                Bytes(bd.four_pixels, bd.four_pixels + 64));
    }

    rig.encoder.set_block_size(4);
    std::int32_t solid_sum = 0, two_sum = 0, four_sum = 0;
    bool any_two = false, any_four = false;
    for (std::size_t q = 0; q < 4; ++q) {
      SCOPED_TRACE(q);
      // Quadrants run left to right, then down: quadrant 3 starts 4 * 64 + 4 = 260 pixels after
      // the block's corner.
      const std::size_t corner = offset + (q / 2) * 4 * static_cast<std::size_t>(rig.width) + (q % 2) * 4;
      TBlockApprox quadrant;
      Destinations qd;
      qd.attach(quadrant);
      // Fill-in makes a quadrant of one colour contribute to the two- and four-colour sums as
      // well, with its solid error.
      rig.encoder.approximate_block(rig.source.data() + 3 * corner, view + corner, approx_solid_error | approx_fill_in,
                                    quadrant);
      solid_sum += quadrant.solid_error;
      two_sum += quadrant.two_error;
      four_sum += quadrant.four_error;
      any_two = any_two || quadrant.has_two;
      any_four = any_four || quadrant.has_four;
      EXPECT_EQ(in.quad_solid.colours[q], quadrant.solid_colour);
      if (block.colour_count == 1) continue;  // the block offers its quadrants' solid colours only
      EXPECT_EQ(in.quad_two_colour.colours[2 * q], quadrant.two_colours[0]);
      EXPECT_EQ(in.quad_two_colour.colours[2 * q + 1], quadrant.two_colours[1]);
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(in.quad_four_colour.colours[4 * q + k], quadrant.four_colours[k]);
      // Maps and pixels of the quadrant forms are stored quadrant by quadrant, 16 entries each,
      // and not in the raster order of the block.
      EXPECT_EQ(Bytes(in.quad_two_colour.map.begin() + 16 * q, in.quad_two_colour.map.begin() + 16 * q + 16),
                Bytes(qd.two_map, qd.two_map + 16));
      EXPECT_EQ(Bytes(in.quad_four_colour.map.begin() + 16 * q, in.quad_four_colour.map.begin() + 16 * q + 16),
                Bytes(qd.four_map, qd.four_map + 16));
      EXPECT_EQ(Bytes(in.quad_four_colour.pixels.begin() + 16 * q, in.quad_four_colour.pixels.begin() + 16 * q + 16),
                Bytes(qd.four_pixels, qd.four_pixels + 16));
    }
    EXPECT_EQ(in.quad_solid.error, solid_sum);
    // The sum is checked only if at least one quadrant truly has two colours; otherwise the
    // pattern would merely repeat the solid quadrants.
    if (any_two) {
      EXPECT_EQ(in.quad_two_colour.error, two_sum);
    }
    if (any_four) {
      EXPECT_EQ(in.quad_four_colour.error, four_sum);
    }
  }
}

// A block's picture methods evaluated ahead of its copies (and kept in the
// block's own record while other blocks are evaluated) give the candidates
// evaluate_block gives, in the same order: every block kind, with copies
// from the earlier views and the motion search, offered later by another
// encoder in another block order.
TEST(Evaluate, PictureMethodsKeptForLaterOfferTheSameCandidates) {
  EncoderRig rig(64, 32, encoder_kit::cube_palette());
  std::mt19937 random(11);
  auto random_view = [&](std::uint8_t* view) {
    for (int i = 0; i < 64 * 32; ++i) view[i] = static_cast<std::uint8_t>(random() % 240);
  };
  for (const bool high_quality : {false, true}) {
    SCOPED_TRACE(high_quality ? "-hq" : "default");
    rig.next_frame(high_quality);
    random_view(rig.views.current_view.get());
    rig.next_frame(high_quality);  // the views of two frames back and one
    std::uint8_t* view = rig.views.current_view.get();
    std::uint8_t* half = rig.views.half_res_view.get();
    const int colour_counts[] = {1, 2, 3, 4, 5, 9, 16, 64};
    for (int n = 0; n < 32; ++n) {
      std::vector<int> pool;
      for (int k = 0; k < colour_counts[n % 8]; ++k) pool.push_back(static_cast<int>(random() % 40) * 6 + k % 6);
      const int bx = n % 8;
      const int by = n / 8;
      if (n == 9) {
        rig.paint(view, bx, by, [&](int x, int y) { return (x + y) % 2 ? pool[0] : pool[1]; }, false);  // a checkerboard
      } else if (n % 11 == 3) {
        // The block as the player holds it already.
        for (int y = 0; y < 8; ++y)
          std::copy_n(rig.view_pixel(rig.views.previous_view.get(), bx * 8, by * 8 + y), 8, rig.view_pixel(view, bx * 8, by * 8 + y));
      } else {
        rig.paint(view, bx, by, [&](int, int) { return pool[random() % pool.size()]; }, false);
      }
      rig.paint(half, bx, by, [&](int x, int y) { return pool[static_cast<std::size_t>((x / 2 + y / 2 * 3) % static_cast<int>(pool.size()))]; }, false);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          for (int k = 0; k < 3; ++k) rig.source_pixel(bx * 8 + x, by * 8 + y)[k] = static_cast<std::uint8_t>(random());
    }
    // What a candidate is to the rest of the coder: its code, size and error
    // and its payload (its colours and map; the drawing reads no more).
    auto described = [&](const TBlockCandidate& candidate, int block) {
      TBlockCandidate placed = candidate;
      placed.block = block;
      TBytes payload;
      emit_candidate(placed, rig.views, payload);
      Bytes d{candidate.code, static_cast<std::uint8_t>(candidate.size)};
      for (int shift = 0; shift < 32; shift += 8) d.push_back(static_cast<std::uint8_t>(candidate.error >> shift));
      d.insert(d.end(), payload.begin(), payload.end());
      return d;
    };
    std::vector<std::vector<Bytes>> expected(32);
    for (int n = 0; n < 32; ++n) {
      const int count = rig.encoder.evaluate_block(rig.source.data(), n, high_quality);
      for (int i = 0; i < count; ++i) expected[static_cast<std::size_t>(n)].push_back(described(*rig.encoder.candidate(i), n));
    }
    std::ostringstream console;
    TFrameEncoder ahead(rig.views, console);
    ahead.share_palette_tables(rig.encoder);
    TFrameEncoder later(rig.views, console);
    later.share_palette_tables(rig.encoder);
    std::vector<TPictureMethods> saved(32);
    for (int n = 0; n < 32; ++n) ahead.evaluate_picture_methods(rig.source.data(), view, half, n, saved[static_cast<std::size_t>(n)]);
    for (int n = 31; n >= 0; --n) {
      SCOPED_TRACE(n);
      const int count = later.offer_candidates(rig.source.data(), n, high_quality, saved[static_cast<std::size_t>(n)]);
      std::vector<Bytes> got;
      for (int i = 0; i < count; ++i) got.push_back(described(*later.candidate(i), n));
      EXPECT_EQ(got, expected[static_cast<std::size_t>(n)]);
    }
    if (!high_quality) {
      // The same offers against views handed over, as the next frame's are
      // while the frame before it is drawn: the views' own earlier pictures
      // are not read.
      auto handed_over = [](std::unique_ptr<std::uint8_t[]>& own) {
        std::vector<std::uint8_t> copy;
        if (!own) return copy;
        copy.assign(own.get(), own.get() + 64 * 32);
        std::fill_n(own.get(), 64 * 32, std::uint8_t{0});
        return copy;
      };
      const std::vector<std::uint8_t> previous = handed_over(rig.views.previous_view);
      const std::vector<std::uint8_t> two_back = handed_over(rig.views.two_back_view);
      ASSERT_FALSE(previous.empty());
      const TFrameEncoder::TCopyViews handed{view, previous.data(), two_back.empty() ? nullptr : two_back.data()};
      for (int n = 0; n < 32; ++n) {
        SCOPED_TRACE(n);
        const int count = later.offer_candidates(rig.source.data(), handed, n, saved[static_cast<std::size_t>(n)]);
        std::vector<Bytes> got;
        for (int i = 0; i < count; ++i) got.push_back(described(*later.candidate(i), n));
        EXPECT_EQ(got, expected[static_cast<std::size_t>(n)]);
      }
    }
    EXPECT_EQ(console.str(), "");
  }
}

TEST(Evaluate, CopiesFromTheViewsOfEarlierFrames) {
  EncoderRig rig(16, 8);
  auto pattern = [](int x, int y) { return (x * 11 + y * 5) % 90 + 20; };
  // Frame 1: no copies.
  rig.paint(rig.views.current_view.get(), 0, 0, pattern);
  int count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  // After a single rotation there is no previous or two-back view to copy from.
  EXPECT_EQ(rig.find(count, code_previous_copy, 0), nullptr);
  EXPECT_EQ(rig.find(count, code_two_back_copy, 0), nullptr);

  // Frame 2: the previous copy, exact.
  rig.next_frame();
  // The rotation made frame 1 the previous view, and the new current view has to be painted again.
  // Place 1 in the list is the one right after raw.
  rig.paint(rig.views.current_view.get(), 0, 0, pattern);
  count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  EXPECT_EQ(rig.codes(count)[1], code_previous_copy);
  EXPECT_EQ(rig.encoder.instances().previous_copy.error, 0);

  // Frame 3: previous view changed, two back still exact: the two-back copy.
  rig.next_frame();
  // Spoils the previous view after the rotation. Frame 1, now two back, still matches the source
  // exactly and wins.
  rig.paint(rig.views.previous_view.get(), 0, 0, [](int, int) { return 0; }, false);
  rig.paint(rig.views.current_view.get(), 0, 0, pattern);
  count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  EXPECT_EQ(rig.codes(count)[1], code_two_back_copy);
  // Only the better of the two copies is offered.
  EXPECT_EQ(rig.find(count, code_previous_copy, 0), nullptr);

  // Equal errors: the previous copy.
  rig.paint(rig.views.previous_view.get(), 0, 0, pattern, false);
  count = rig.encoder.evaluate_block(rig.source.data(), 0, false);
  EXPECT_EQ(rig.codes(count)[1], code_previous_copy);
}

namespace {

// A 64 x 64 frame of noise in previous_view_rgb; the source block at
// (bx, by) is copied from the previous picture displaced by (dx, dy),
// counted linearly (across the row ends).
struct MotionRig {
  EncoderRig rig{64, 64};
  std::mt19937 random{5};
  MotionRig() {
    // The rotation with high quality on provides previous_view_rgb. Its contents do not matter,
    // since noise replaces them at once.
    rig.next_frame(true);  // previous_view and previous_view_rgb exist
    std::uint8_t* rgb = rig.views.previous_view_rgb.get();
    for (std::size_t i = 0; i < rig.source.size(); ++i) rgb[i] = static_cast<std::uint8_t>(random());
    // Source and picture are independent noise, so practically only a block copied on purpose
    // matches with error 0.
    for (std::size_t i = 0; i < rig.source.size(); ++i) rig.source[i] = static_cast<std::uint8_t>(random());
  }
  // Counted in pixels; callers multiply by 3 to reach the colour bytes.
  std::int32_t block_offset(int bx, int by) const { return by * 8 * 64 + bx * 8; }
  void copy_displaced(int bx, int by, int dx, int dy) {
    // For block (3, 3) displaced by (-3, 2): 1560 + 2 * 64 - 3 = 1685. Nothing is checked here, so
    // the displaced block must lie within the picture.
    const std::int32_t o = block_offset(bx, by) + dy * 64 + dx;
    for (int y = 0; y < 8; ++y)
      for (int k = 0; k < 24; ++k)
        rig.source[static_cast<std::size_t>(3 * (block_offset(bx, by) + y * 64) + k)] =
            rig.views.previous_view_rgb[static_cast<std::size_t>(3 * (o + y * 64) + k)];
  }
  // The source is passed as a pointer to the block, the previous picture as a pixel offset.
  // Returns the best error below the limit, or unavailable_error; the displacement found is left
  // in instances().motion_copy.
  std::int32_t search(int bx, int by, std::int32_t limit, std::int32_t reach = TFrameEncoder::full_reach) {
    return rig.encoder.motion_search(limit, rig.source.data() + 3 * block_offset(bx, by), block_offset(bx, by), reach);
  }
};

}  // namespace

TEST(Motion, FindsTheDisplacedBlock) {
  MotionRig m;
  m.copy_displaced(3, 3, -3, 2);
  // A limit of 1 << 30 is above the largest block error, 64 * 195075 = 12484800, so it excludes no
  // displacement.
  EXPECT_EQ(m.search(3, 3, 1 << 30), 0);
  const TBlockCandidate& motion = m.rig.encoder.instances().motion_copy;
  EXPECT_EQ(motion.dx, -3);
  EXPECT_EQ(motion.dy, 2);
  EXPECT_EQ(motion.offset, m.block_offset(3, 3) + 2 * 64 - 3);
  // In this byte the high digit is dy + 8 = 10 and the low digit dx + 8 = 5.
  EXPECT_EQ(motion_byte(motion), 0xA5);
}

// The near search (a refined palette's) reaches -2..2 each way, no further.
TEST(Motion, NearSearchReachesTwoPixelsEachWay) {
  struct Case {
    int dx, dy;
    bool found;
  };
  // The corners and some inner points of the reach are found; the last three cases go one pixel
  // beyond it in x or y.
  for (const Case c : {Case{-2, -2, true}, Case{2, 2, true}, Case{0, -1, true}, Case{-2, 1, true}, Case{3, 0, false},
                       Case{0, -3, false}, Case{-3, 2, false}}) {
    MotionRig m;
    m.copy_displaced(3, 3, c.dx, c.dy);
    const std::int32_t near = m.search(3, 3, 1 << 30, TFrameEncoder::near_reach);
    const TBlockCandidate& motion = m.rig.encoder.instances().motion_copy;
    if (c.found) {
      EXPECT_EQ(near, 0) << c.dx << "," << c.dy;
      EXPECT_EQ(motion.dx, c.dx);
      EXPECT_EQ(motion.dy, c.dy);
    } else {
      // Noise still gives a best match within reach, but not an exact one.
      EXPECT_GT(near, 0) << "noise matched: " << c.dx << "," << c.dy;
      EXPECT_LE(std::max(std::abs(int{motion.dx}), std::abs(int{motion.dy})), 2);
      EXPECT_EQ(m.search(3, 3, 1 << 30), 0) << "the whole search finds it";
    }
  }
}

// The whole search skips displacements by a bound from the previous view's
// quadrant sums: it finds what the search without the bound finds, at every
// block (near the edges too), whatever the limit, for blocks the bound
// separates well (flat, brightened copies) and badly (noisy copies, noise).
TEST(Motion, QuadrantSumBoundsChangeNoChoice) {
  MotionRig m;
  TFrameViews& views = m.rig.views;
  for (int i = 0; i < 64 * 64; ++i) views.previous_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m.random());
  expand_to_colours(views.previous_view.get(), 64 * 64, views.previous_view_rgb.get(), views.palette_rgb);
  views.previous_quadrant_sums = std::make_unique<std::uint64_t[]>(64 * 64);
  views.sum_previous_quadrants(0, 64);
  for (int n = 0; n < 64; ++n) {
    const int bx = n % 8;
    const int by = n / 8;
    int dx = static_cast<int>(m.random() % 16) - 8;
    int dy = static_cast<int>(m.random() % 16) - 8;
    // Brightened copies whose displacement lies in a row of the search that
    // the picture's edge cuts.
    int kind = n % 4;
    for (const auto& [edge_block, edge_dx, edge_dy] : {std::tuple{0, 3, 0}, {8, 2, -8}, {63, -5, 0}})
      if (n == edge_block) std::tie(kind, dx, dy) = std::tuple{1, edge_dx, edge_dy};
    const std::int32_t from = m.block_offset(bx, by) + dy * 64 + dx;
    const bool inside = from >= 0 && from <= views.grid.last_block_offset;
    for (int y = 0; y < 8; ++y)
      for (int k = 0; k < 24; ++k) {
        std::uint8_t& s = m.rig.source[static_cast<std::size_t>(3 * (m.block_offset(bx, by) + y * 64) + k)];
        const int shown = inside ? views.previous_view_rgb[static_cast<std::size_t>(3 * (from + y * 64) + k)] : 128;
        switch (kind) {
          case 0: s = static_cast<std::uint8_t>(std::clamp(shown + static_cast<int>(m.random() % 9) - 4, 0, 255)); break;
          case 1: s = static_cast<std::uint8_t>(shown < 244 ? shown + 12 : shown - 12); break;
          case 2: s = static_cast<std::uint8_t>(90 + k % 3); break;
          default: s = static_cast<std::uint8_t>(m.random()); break;
        }
      }
    // The last limit is just above what the search finds: the bound of a
    // brightened copy's own displacement is then close to the limit.
    views.previous_quadrants_summed = false;
    const std::int32_t best = m.search(bx, by, 1 << 30);
    for (const std::int32_t limit : {1 << 30, 200000, 20000, best + 1}) {
      SCOPED_TRACE(testing::Message() << "block " << n << ", limit " << limit);
      views.previous_quadrants_summed = false;
      const std::int32_t plain = m.search(bx, by, limit);
      const TBlockCandidate found = m.rig.encoder.instances().motion_copy;
      views.previous_quadrants_summed = true;
      EXPECT_EQ(m.search(bx, by, limit), plain);
      const TBlockCandidate& bounded = m.rig.encoder.instances().motion_copy;
      if (plain != unavailable_error) {
        EXPECT_EQ(bounded.offset, found.offset);
        EXPECT_EQ(bounded.dx, found.dx);
        EXPECT_EQ(bounded.dy, found.dy);
      }
    }
  }
}

TEST(Motion, LimitOfZeroFindsNothing) {
  MotionRig m;
  m.copy_displaced(3, 3, 1, 1);
  // A match has to be strictly below the limit, so even the exact copy with error 0 is refused.
  EXPECT_EQ(m.search(3, 3, 0), unavailable_error);
}

TEST(Motion, LeftEdgeTakesTheEndOfTheRowAbove) {
  MotionRig m;
  // Block (0, 2) starts at pixel 1024; eight before it is 1016, which is column 56 of row 15.
  m.copy_displaced(0, 2, -8, 0);  // linear offset: the last 8 pixels of rows 15..22
  EXPECT_EQ(m.search(0, 2, 1 << 30), 0);
  EXPECT_EQ(m.rig.encoder.instances().motion_copy.dx, -8);
  EXPECT_EQ(m.rig.encoder.instances().motion_copy.offset, m.block_offset(0, 2) - 8);
}

TEST(Motion, BestMatchBeatsTheLimitAndOffsetsStayInThePicture) {
  MotionRig m;
  // The block in the top-left corner: most displacements start before the
  // picture and are skipped; the found error equals the exact sum.
  const std::int32_t found = m.search(0, 0, 1 << 30);
  ASSERT_NE(found, unavailable_error);
  const TBlockCandidate& motion = m.rig.encoder.instances().motion_copy;
  EXPECT_GE(motion.offset, 0);
  // A block starting at last_block_offset ends with the last pixel of the picture, so no later
  // start can be read whole.
  EXPECT_LE(motion.offset, m.rig.views.grid.last_block_offset);
  EXPECT_EQ(found, m.rig.encoder.rgb_block_error(m.rig.source.data(), m.rig.views.previous_view_rgb.get() + 3 * motion.offset,
                                                 1 << 30));
  // No displacement beats its own error as a limit.
  EXPECT_EQ(m.search(0, 0, found), unavailable_error);
}

// The running sum is held against the limit after a whole pixel, not after each channel, so all
// three squares of the first pixel are in the result.
TEST(ErrorMeasures, RgbBlockErrorWithLimitZeroIsTheFirstPixel) {
  MotionRig m;
  const std::uint8_t* s = m.rig.source.data();
  const std::uint8_t* c = m.rig.views.previous_view_rgb.get();
  const int first = (s[0] - c[0]) * (s[0] - c[0]) + (s[1] - c[1]) * (s[1] - c[1]) + (s[2] - c[2]) * (s[2] - c[2]);
  EXPECT_EQ(m.rig.encoder.rgb_block_error(s, c, 0), first);
}

// The encoder's single-colour look-up gives what the plain mapping of a
// one-pixel picture gives, for any colour.
TEST(NearestIndex, SameAsMappingOnePixel) {
  EncoderRig rig(16, 8, encoder_kit::cube_palette());
  const TPaletteMapper mapper(*rig.palette);
  std::mt19937 random(9);
  for (int i = 0; i < 3000; ++i) {
    const std::uint8_t pixel[3] = {static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                                   static_cast<std::uint8_t>(random())};
    std::uint8_t mapped = 0;
    palette_map(mapper, pixel, &mapped, 1, 1);
    ASSERT_EQ(rig.encoder.nearest_index(pixel[0], pixel[1], pixel[2]), mapped)
        << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
  }
}

// The errors approximate_block derives from colour sums are the pixel sums
// of the error measures.
TEST(ErrorMeasures, ApproximationErrorsEqualThePixelSums) {
  EncoderRig rig(16, 8, encoder_kit::cube_palette());
  std::mt19937 random(4);
  for (auto& b : rig.source) b = static_cast<std::uint8_t>(random());
  for (int edge : {8, 4}) {
    for (int round = 0; round < 20; ++round) {
      // Up to 12 indices, 0 to 209 in steps of 19, so the rounds include one-colour blocks and
      // blocks that need several merges.
      const int colours = 1 + round % 12;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) rig.views.current_view[static_cast<std::size_t>(y * 16 + x)] = static_cast<std::uint8_t>(random() % colours * 19);
      TBlockApprox r;
      Destinations d;
      d.attach(r);
      rig.encoder.set_block_size(edge);
      // With fill-in the two- and four-colour pixels exist for every block, so both errors can be
      // recomputed even where a stage was skipped.
      rig.encoder.approximate_block(rig.source.data(), rig.views.current_view.get(), approx_raw_error | approx_solid_error | approx_fill_in, r);
      // The raw error is recomputed from the view, where rows are a picture width apart;
      // block_error below takes the packed pixels of an approximation.
      EXPECT_EQ(r.raw_error, rig.encoder.frame_block_error(rig.source.data(), rig.views.current_view.get()));
      EXPECT_EQ(r.solid_error, rig.encoder.solid_error(rig.source.data(), r.solid_colour));
      EXPECT_EQ(r.two_error, rig.encoder.block_error(rig.source.data(), d.two_pixels));
      EXPECT_EQ(r.four_error, rig.encoder.block_error(rig.source.data(), d.four_pixels));
    }
  }
}
