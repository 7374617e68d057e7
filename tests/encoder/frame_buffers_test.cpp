// Decoder views and the block grid: geometry, the rotation of the three
// pictures, and the block read, write, fill and copy operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "blocks/frame_buffers.h"

// Checks the block grid, the picture views and the block helpers on small frames whose right
// answers can be worked out by hand. The grid turns a frame size into offsets and steps that the
// views and block operations rely on. The view tests follow buffers by raw address through
// successive rotations, then check what a rotation derives from the picture that has just become
// the previous one. The last test writes into views filled with a marker value, so a write outside
// the intended area shows up.
TEST(BlockGrid, GeometryOfA320x240Frame) {
  TBlockGrid g;
  g.setup(320, 240);
  EXPECT_EQ(g.block_cols, 40);
  EXPECT_EQ(g.block_rows, 30);
  EXPECT_EQ(g.block_count, 1200);
  EXPECT_EQ(g.block_offset[0], 0);
  EXPECT_EQ(g.block_offset[1], 8);
  EXPECT_EQ(g.block_offset[40], 8 * 320);
  EXPECT_EQ(g.block_offset[41], 8 * 320 + 8);
  EXPECT_EQ(g.last_block_offset, 232 * 320 + 312);
  EXPECT_EQ(g.view_block_step, 312);
  EXPECT_EQ(g.view_quadrant_step, 316);
  EXPECT_EQ(g.rgb_row_step, 960);
  EXPECT_EQ(g.quadrant_row_offset, 1280);
  EXPECT_EQ(g.rgb_quadrant_row_offset, 3840);
}

TEST(BlockGrid, RejectsSizesThatAreNotABlockGrid) {
  TBlockGrid g;
  // Each pair breaks one rule: 24 is a multiple of 8 but not of 16, 12 is not a multiple of 8,
  // zero and negative widths are refused, and 656 and 488 pass the 640 x 480 maximum by one step.
  for (auto [w, h] : {std::pair{24, 16}, {32, 12}, {0, 8}, {-16, 8}, {656, 480}, {640, 488}})
    EXPECT_THROW(g.setup(w, h), std::invalid_argument) << w << "x" << h;
  // The same object is used after six refusals, so a failed setup must not stop a later valid one:
  // 640 / 8 * 480 / 8 = 4800 blocks.
  EXPECT_NO_THROW(g.setup(640, 480));
  EXPECT_EQ(g.block_count, 4800);
}

TEST(FrameViews, RotationCirculatesThreeBuffers) {
  TFrameViews v;
  v.setup(32, 16);
  v.rotate_views(false);
  ASSERT_NE(v.current_view, nullptr);
  ASSERT_NE(v.half_res_view, nullptr);
  EXPECT_EQ(v.previous_view, nullptr);
  EXPECT_EQ(v.two_back_view, nullptr);
  // Raw addresses identify the buffers, since ownership moves from one member to the next while
  // the memory stays where it is.
  const std::uint8_t* first = v.current_view.get();
  const std::uint8_t* half = v.half_res_view.get();

  v.rotate_views(false);
  EXPECT_EQ(v.previous_view.get(), first);
  EXPECT_EQ(v.two_back_view, nullptr);
  const std::uint8_t* second = v.current_view.get();

  v.rotate_views(false);
  EXPECT_EQ(v.two_back_view.get(), first);
  EXPECT_EQ(v.previous_view.get(), second);
  const std::uint8_t* third = v.current_view.get();
  EXPECT_NE(third, first);
  EXPECT_NE(third, second);

  v.rotate_views(false);  // fourth frame: the first frame's buffer comes back
  EXPECT_EQ(v.current_view.get(), first);
  EXPECT_EQ(v.previous_view.get(), third);
  EXPECT_EQ(v.two_back_view.get(), second);
  // The half-resolution view stays out of the rotation: one buffer serves every frame.
  EXPECT_EQ(v.half_res_view.get(), half);
  EXPECT_EQ(v.previous_view_rgb, nullptr) << "never allocated without high quality";

  v.release();
  EXPECT_EQ(v.current_view, nullptr);
  EXPECT_EQ(v.half_res_view, nullptr);
}

TEST(FrameViews, HighQualityExpandsThePreviousViewToColours) {
  TFrameViews v;
  v.setup(32, 16);
  for (int i = 0; i < 256; ++i) {
    v.palette_rgb[4u * i] = static_cast<std::uint8_t>(i);
    v.palette_rgb[4u * i + 1] = static_cast<std::uint8_t>(255 - i);
    v.palette_rgb[4u * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  // There is no previous picture yet, but the colour buffer must exist already, because its
  // address is compared after the next rotation.
  v.rotate_views(true);
  ASSERT_NE(v.previous_view_rgb, nullptr);
  // 13 is odd, so i * 13 modulo 256 runs through all 256 indices; the 512 pixels use each palette
  // entry twice.
  for (int i = 0; i < 32 * 16; ++i) v.current_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13);
  const std::uint8_t* rgb = v.previous_view_rgb.get();
  v.rotate_views(true);
  EXPECT_EQ(v.previous_view_rgb.get(), rgb) << "allocated once";
  for (int i = 0; i < 32 * 16; ++i) {
    const std::uint8_t c = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(rgb[3 * i], c);
    ASSERT_EQ(rgb[3 * i + 1], 255 - c);
    ASSERT_EQ(rgb[3 * i + 2], static_cast<std::uint8_t>(c * 7));
  }
}

// The quadrant sums of the previous view's colours at every start offset a
// displaced block's quadrant may have, as the motion search reads it (a
// quadrant near the right edge goes on in the next row), whichever strips of
// rows they are summed in; palette colours up to 255 fill the 16-bit lanes.
TEST(FrameViews, QuadrantSumsOfThePreviousViewAtEveryStart) {
  std::mt19937 random(5);
  for (auto [w, h, strip] : {std::tuple{16, 8, 1}, {32, 24, 3}, {48, 16, 16}, {32, 32, 5}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " in strips of " + std::to_string(strip));
    TFrameViews v;
    v.setup(w, h);
    // Entry 255 is forced to white and every seventh pixel uses it. A lane sums 16 bytes, at most
    // 16 * 255 = 4080, so it cannot carry into the next one.
    for (int i = 0; i < 256; ++i)
      for (int k = 0; k < 3; ++k) v.palette_rgb[4u * i + k] = static_cast<std::uint8_t>(i == 255 ? 255 : random());
    v.rotate_views(false);
    for (int i = 0; i < w * h; ++i)
      v.current_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 7 == 0 ? 255 : random());
    v.rotate_views(false);
    v.previous_quadrant_sums = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(w * h));
    // Strips run from the bottom up, so none may depend on the one above. The first may start at
    // the picture's end (24 rows in strips of 3 start at 24) or run past it (32 rows in strips of
    // 5 start at 30), which the summing has to tolerate.
    for (int first = (h / strip) * strip; first >= 0; first -= strip) v.sum_previous_quadrants(first, strip);
    // The last start is the lower right quadrant of the last block. For 16 x 8 that is 8 + 64 + 4
    // = 76, whose last pixel is 76 + 48 + 3 = 127, the end of the picture.
    for (int o = 0; o <= v.grid.last_block_offset + 4 * w + 4; ++o) {
      std::uint64_t expected = 0;
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
          for (int k = 0; k < 3; ++k)
            expected += std::uint64_t{v.palette_rgb[4u * v.previous_view[static_cast<std::size_t>(o + y * w + x)] + k]}
                        << (16 * k);
      ASSERT_EQ(v.previous_quadrant_sums[static_cast<std::size_t>(o)], expected) << "start " << o;
    }
  }
}

TEST(BlockAccess, OperationsTouchExactlyTheirArea) {
  constexpr int w = 32;
  std::vector<std::uint8_t> view(w * 16, 0xAA);
  std::uint8_t pixels[64];
  // The values 0 to 63 never equal the marker 0xAA (170), so the count below sees every written
  // pixel.
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<std::uint8_t>(i);
  put_block(view.data() + 8 * w + 8, w, pixels);  // block at column 1, row 1
  std::uint8_t back[64];
  get_block(view.data() + 8 * w + 8, w, back);
  EXPECT_EQ(0, std::memcmp(back, pixels, 64));
  int touched = 0;
  for (std::size_t i = 0; i < view.size(); ++i) touched += view[i] != 0xAA;
  EXPECT_EQ(touched, 64);

  fill_quadrant(view.data() + 4, w, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(view[static_cast<std::size_t>(y * w + x)], (x >= 4 && y < 4) ? 7 : 0xAA) << x << "," << y;
  EXPECT_EQ(view[8 * w + 8], 0) << "the block beside it is untouched";

  fill_block(view.data() + 16, w, 3);
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(view[static_cast<std::size_t>(y * w + 15)], 0xAA);
    for (int x = 16; x < 24; ++x) EXPECT_EQ(view[static_cast<std::size_t>(y * w + x)], 3);
    EXPECT_EQ(view[static_cast<std::size_t>(y * w + 24)], 0xAA);
  }
  EXPECT_EQ(view[8 * w + 16], 0xAA);

  fill_checkerboard(view.data(), w, 5, 9);
  EXPECT_EQ(view[0], 5);
  EXPECT_EQ(view[1], 9);
  EXPECT_EQ(view[w], 9);
  EXPECT_EQ(view[w + 1], 5);
  EXPECT_EQ(view[7 * w + 7], 5);

  std::vector<std::uint8_t> other(w * 16, 0);
  copy_block(view.data() + 8 * w + 8, other.data() + 16, w);
  EXPECT_TRUE(same_view_block(view.data() + 8 * w + 8, other.data() + 16, w));
  // Changing one bit of the block's last pixel shows that the comparison reads through to the
  // final row and column.
  other[16 + 7 * w + 7] ^= 1;
  EXPECT_FALSE(same_view_block(view.data() + 8 * w + 8, other.data() + 16, w));

  std::vector<std::uint8_t> quad(16);
  for (int i = 0; i < 16; ++i) quad[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100 + i);
  // The quadrant starts at column 5, row 3, on no block boundary. Its last pixel is column 8, row
  // 6, so column 9 and row 7 must keep their zeros.
  put_quadrant(other.data() + 3 * w + 5, w, quad.data());
  EXPECT_EQ(other[3 * w + 5], 100);
  EXPECT_EQ(other[6 * w + 8], 115);
  EXPECT_EQ(other[3 * w + 9], 0);
  EXPECT_EQ(other[7 * w + 5], 0);
}
