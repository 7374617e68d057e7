// Decoder views, block grid and block candidates: every candidate's payload,
// decoded by an independent reference decoder, gives exactly what its apply
// draws into current_view.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "block_coding.h"
#include "blocks_crafted.h"
#include "blocks_reference_decoder.h"
#include "frame_buffers.h"

using namespace blocks_crafted;

namespace {

// Checks the block grid, the rotation of the decoder views, the pixel operations on blocks, and
// the candidates, where each block code has its own class with emit, apply and payload_size. Here
// an emitted record starts with the code and the payload length, and the payload follows. The
// tests go from geometry and views to hand-computed bytes, then to copies held in raw storage, and
// end with crafted blocks decoded by the reference decoder and compared with apply. The two
// helpers restore current_view after a successful comparison, so that candidates tried in turn
// start from the same picture.
constexpr int test_width = 32;   // 4 x 3 blocks: corners, edges and the middle
constexpr int test_height = 24;

// Only the low 8 bits of each generator call are used, one call for each byte. Random pictures
// differ nearly everywhere, so reading the wrong view or position is very unlikely to go
// unnoticed.
void fill_random(std::uint8_t* view, int bytes, std::mt19937& rng) {
  for (int i = 0; i < bytes; ++i) view[i] = static_cast<std::uint8_t>(rng() & 0xFF);
}

// Views of one frame in the middle of a movie: all pictures present, random
// contents, the half-resolution view uniform on every 2x2 cell.
struct ViewsFixture {
  TFrameViews views;
  // A fixed seed repeats the same pictures and crafted blocks on each run. Inserting a draw shifts
  // the values of the later ones.
  std::mt19937 rng{1234};

  ViewsFixture() {
    views.setup(test_width, test_height);
    // Three rotations are the fewest that fill all three pictures; the rotation test below shows
    // that two_back_view is still null after the second. The fills need all three buffers.
    for (int i = 0; i < 3; ++i) views.rotate_views(false);
    const int bytes = views.grid.view_bytes();
    fill_random(views.current_view.get(), bytes, rng);
    fill_random(views.previous_view.get(), bytes, rng);
    fill_random(views.two_back_view.get(), bytes, rng);
    for (int y = 0; y < test_height; y += 2)
      for (int x = 0; x < test_width; x += 2) {
        const auto c = static_cast<std::uint8_t>(rng() & 0xFF);
        // k counts the cell's pixels row by row: 0 and 1 on top, 2 and 3 below. All four get the
        // same value because the half-resolution code sends one byte for a cell, and the decoder
        // could not rebuild mixed ones.
        for (int k = 0; k < 4; ++k) views.half_res_view[static_cast<std::size_t>((y + k / 2) * test_width + x + k % 2)] = c;
      }
  }

  // The copy is independent of the view, so it can serve as the state before apply and later
  // restore it.
  std::vector<std::uint8_t> picture(const std::unique_ptr<std::uint8_t[]>& view) const {
    return {view.get(), view.get() + views.grid.view_bytes()};
  }
};

// Emits the candidate, decodes the payload with the reference decoder into
// the pictures a player holds, applies the candidate, and compares the two
// whole pictures.
void expect_apply_matches_payload(ViewsFixture& f, const TBlockCandidate& candidate, const std::string& what) {
  SCOPED_TRACE(what + " at block " + std::to_string(candidate.block));
  TBytes out;
  // The bytes must be taken before apply changes current_view.
  candidate.emit(f.views, out);
  // This has to be a fatal check, since the next lines index the two header bytes.
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], candidate.code());
  EXPECT_EQ(out[1], candidate.payload_size());
  ASSERT_EQ(out.size(), 2u + candidate.payload_size());

  // The player draws into the picture that holds the frame two back; every
  // code but 0x1 overwrites the whole block.
  blocks_reference::TPlayerPictures player;
  player.width = test_width;
  player.height = test_height;
  // Outside the block the player holds the current picture; inside it holds the two-back pixels
  // copied by the loop. A code 0x1 record has no payload, so these pixels are its result.
  player.drawing = f.picture(f.views.current_view);
  const int offset = f.views.offset_of(candidate.block);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto at = static_cast<std::size_t>(offset + y * test_width + x);
      player.drawing[at] = f.views.two_back_view[at];
    }
  player.previous = f.picture(f.views.previous_view);
  // The decoder receives the code from the first header byte and the bytes after the header. It
  // isn't told the stored length, so its own count is an independent check of payload_size.
  const int consumed = blocks_reference::decode_block(out[0], out.data() + 2, static_cast<int>(out.size()) - 2,
                                                      offset, player);
  EXPECT_EQ(consumed, candidate.payload_size());

  const auto before = f.picture(f.views.current_view);
  candidate.apply(f.views);
  const auto after = f.picture(f.views.current_view);
  for (int i = 0; i < f.views.grid.view_bytes(); ++i) {
    // Turns a linear index into a position relative to the block. With the block at 264 (column 8,
    // row 8), index 495 is column 15, row 15, which gives (7, 7), the last pixel inside; index 496
    // gives x = 8 and is outside.
    const int x = i % test_width - offset % test_width;
    const int y = i / test_width - offset / test_width;
    const bool inside = x >= 0 && x < 8 && y >= 0 && y < 8;
    if (inside) {
      ASSERT_EQ(after[static_cast<std::size_t>(i)], player.drawing[static_cast<std::size_t>(i)])
          << "pixel (" << x << ", " << y << ") of the block";
    } else {
      ASSERT_EQ(after[static_cast<std::size_t>(i)], before[static_cast<std::size_t>(i)]) << "apply wrote outside its block";
    }
  }
  // Leave the view as it was for the next candidate.
  std::memcpy(f.views.current_view.get(), before.data(), before.size());
}

// The encoder's errors are computed on `pixels`: for the candidates it builds,
// apply must draw exactly those.
template <class T>
void expect_draws_pixels(ViewsFixture& f, const T& candidate, const std::string& what) {
  // Complements the decoder check: that one shows that payload and apply agree, this one that both
  // match the pixels on which the error was computed.
  SCOPED_TRACE(what);
  const auto before = f.picture(f.views.current_view);
  candidate.apply(f.views);
  std::uint8_t drawn[64];
  get_block(f.views.current_view.get() + f.views.offset_of(candidate.block), test_width, drawn);
  // Restoring comes before comparing, so a mismatch doesn't leave the candidate's drawing behind.
  std::memcpy(f.views.current_view.get(), before.data(), before.size());
  // The choice is made by type at compile time, because these two classes store `pixels` quadrant
  // by quadrant and the others used here store them in rows of 8.
  if constexpr (std::is_same_v<T, TQuadTwoColourBlock> || std::is_same_v<T, TQuadFourColourBlock>) {
    // Rearranges quadrant groups into rows. For q = 3, i = 6 the source is pixels[54] and the
    // target is row 4 + 1, column 4 + 2, index 46.
    Block64 expected{};
    for (int q = 0; q < 4; ++q)
      for (int i = 0; i < 16; ++i)
        expected[static_cast<std::size_t>(((q >> 1) * 4 + i / 4) * 8 + (q & 1) * 4 + i % 4)] = candidate.pixels[16u * q + i];
    EXPECT_EQ(0, std::memcmp(drawn, expected.data(), 64));
  } else {
    EXPECT_EQ(0, std::memcmp(drawn, candidate.pixels.data(), 64));
  }
}

void place_block(std::uint8_t* view, int offset, const Block64& b) { put_block(view + offset, test_width, b.data()); }

}  // namespace

// ---------------------------------------------------------------------------
// Grid and views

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
  // The last block is at column 39, row 29: 29 * 8 = 232 pixel rows down and 39 * 8 = 312 pixels
  // across.
  EXPECT_EQ(g.last_block_offset, 232 * 320 + 312);
  // The steps lead from the end of one row of an area to the start of its next row: 320 - 8 for a
  // block and 320 - 4 for a quadrant.
  EXPECT_EQ(g.view_block_step, 312);
  EXPECT_EQ(g.view_quadrant_step, 316);
  EXPECT_EQ(g.rgb_row_step, 960);
  // The lower quadrants start four pixel rows down: 4 * 320 = 1280 bytes in a view and 4 * 960 =
  // 3840 with three bytes a pixel.
  EXPECT_EQ(g.quadrant_row_offset, 1280);
  EXPECT_EQ(g.rgb_quadrant_row_offset, 3840);
}

TEST(BlockGrid, RejectsSizesThatAreNotABlockGrid) {
  TBlockGrid g;
  // A width of 24 is a multiple of 8 and still refused, while 16 and 32 are accepted elsewhere in
  // these tests. 12 is not a whole number of block rows. 656 and 488 divide evenly into blocks but
  // exceed 640 x 480.
  for (auto [w, h] : {std::pair{24, 16}, {32, 12}, {0, 8}, {-16, 8}, {656, 480}, {640, 488}})
    EXPECT_THROW(g.setup(w, h), std::invalid_argument) << w << "x" << h;
  // The largest accepted size, 80 x 60 blocks. It uses the same grid object, so a refused setup
  // must not prevent a later valid one.
  EXPECT_NO_THROW(g.setup(640, 480));
  EXPECT_EQ(g.block_count, 4800);
}

TEST(FrameViews, RotationCirculatesThreeBuffers) {
  TFrameViews v;
  v.setup(32, 16);
  // The buffers are checked only after the first rotation, which has to supply current_view and
  // half_res_view. The two older pictures stay null until enough frames have passed.
  v.rotate_views(false);
  ASSERT_NE(v.current_view, nullptr);
  ASSERT_NE(v.half_res_view, nullptr);
  EXPECT_EQ(v.previous_view, nullptr);
  EXPECT_EQ(v.two_back_view, nullptr);
  // The raw pointers serve only to recognise the buffers again; the view members keep ownership.
  const std::uint8_t* first = v.current_view.get();
  const std::uint8_t* half = v.half_res_view.get();

  v.rotate_views(false);
  EXPECT_EQ(v.previous_view.get(), first);
  EXPECT_EQ(v.two_back_view, nullptr);
  const std::uint8_t* second = v.current_view.get();

  // At this point the three pictures must be three distinct buffers, or drawing the new frame
  // would overwrite one that copies still read.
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
  // The half-resolution buffer takes no part in the rotation and stays at the same address.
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
    // The palette uses four bytes an entry, of which the first three are filled here, while the
    // expanded view uses three bytes a pixel. The three components follow different formulas, so
    // swapped components would be noticed.
    v.palette_rgb[4u * i] = static_cast<std::uint8_t>(i);
    v.palette_rgb[4u * i + 1] = static_cast<std::uint8_t>(255 - i);
    v.palette_rgb[4u * i + 2] = static_cast<std::uint8_t>(i * 7);
  }
  v.rotate_views(true);
  ASSERT_NE(v.previous_view_rgb, nullptr);
  // The indices are written after the first rotation, so the second one moves them to
  // previous_view and expands them. Since 13 is odd, the 512 pixels reach all 256 palette entries.
  for (int i = 0; i < 32 * 16; ++i) v.current_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 13);
  const std::uint8_t* rgb = v.previous_view_rgb.get();
  v.rotate_views(true);
  EXPECT_EQ(v.previous_view_rgb.get(), rgb) << "allocated once";
  for (int i = 0; i < 32 * 16; ++i) {
    // For i = 20, 260 wraps to index 4, and the expected colour is 4, 251, 28.
    const std::uint8_t c = static_cast<std::uint8_t>(i * 13);
    ASSERT_EQ(rgb[3 * i], c);
    ASSERT_EQ(rgb[3 * i + 1], 255 - c);
    ASSERT_EQ(rgb[3 * i + 2], static_cast<std::uint8_t>(c * 7));
  }
}

TEST(BlockAccess, OperationsTouchExactlyTheirArea) {
  constexpr int w = 32;
  // 0xAA is 170, which is none of the values 0 to 63 written below, so the count of changed bytes
  // is exact, even for the pixel with value 0.
  std::vector<std::uint8_t> view(w * 16, 0xAA);
  std::uint8_t pixels[64];
  for (int i = 0; i < 64; ++i) pixels[i] = static_cast<std::uint8_t>(i);
  // Row 8, column 8 is index 264. The block ends at row 15, column 15, on the last row of this
  // view.
  put_block(view.data() + 8 * w + 8, w, pixels);  // block at column 1, row 1
  std::uint8_t back[64];
  get_block(view.data() + 8 * w + 8, w, back);
  EXPECT_EQ(0, std::memcmp(back, pixels, 64));
  int touched = 0;
  for (std::size_t i = 0; i < view.size(); ++i) touched += view[i] != 0xAA;
  EXPECT_EQ(touched, 64);

  // Starting at column 4 fills the top-right quadrant of the first block. The loop checks all 64
  // pixels of that block, so a fill that is too wide to the left or too tall is seen.
  fill_quadrant(view.data() + 4, w, 7);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(view[static_cast<std::size_t>(y * w + x)], (x >= 4 && y < 4) ? 7 : 0xAA) << x << "," << y;
  EXPECT_EQ(view[8 * w + 8], 0) << "the block beside it is untouched";

  fill_block(view.data() + 16, w, 3);
  for (int y = 0; y < 8; ++y) {
    // Columns 15 and 24 are the direct neighbours of the filled columns 16 to 23, and index 8 * w
    // + 16 is the pixel right below them.
    EXPECT_EQ(view[static_cast<std::size_t>(y * w + 15)], 0xAA);
    for (int x = 16; x < 24; ++x) EXPECT_EQ(view[static_cast<std::size_t>(y * w + x)], 3);
    EXPECT_EQ(view[static_cast<std::size_t>(y * w + 24)], 0xAA);
  }
  EXPECT_EQ(view[8 * w + 16], 0xAA);

  // The first value goes where x + y is even and the second where it is odd. (7, 7) adds up to 14
  // and so gets 5.
  fill_checkerboard(view.data(), w, 5, 9);
  EXPECT_EQ(view[0], 5);
  EXPECT_EQ(view[1], 9);
  EXPECT_EQ(view[w], 9);
  EXPECT_EQ(view[w + 1], 5);
  EXPECT_EQ(view[7 * w + 7], 5);

  std::vector<std::uint8_t> other(w * 16, 0);
  copy_block(view.data() + 8 * w + 8, other.data() + 16, w);
  EXPECT_TRUE(same_view_block(view.data() + 8 * w + 8, other.data() + 16, w));
  // Changes only the last pixel of the block, so a comparison that stopped a row or a column early
  // would still report equality.
  other[16 + 7 * w + 7] ^= 1;
  EXPECT_FALSE(same_view_block(view.data() + 8 * w + 8, other.data() + 16, w));

  std::vector<std::uint8_t> quad(16);
  for (int i = 0; i < 16; ++i) quad[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(100 + i);
  // Row 3, column 5 is not aligned to any block or quadrant. The last of the 16 values, 115, must
  // land at row 6, column 8; the pixels just to the right and just below stay 0.
  put_quadrant(other.data() + 3 * w + 5, w, quad.data());
  EXPECT_EQ(other[3 * w + 5], 100);
  EXPECT_EQ(other[6 * w + 8], 115);
  EXPECT_EQ(other[3 * w + 9], 0);
  EXPECT_EQ(other[7 * w + 5], 0);
}

// ---------------------------------------------------------------------------
// Payloads byte by byte

TEST(BlockPayload, TwoColourPixelAndCellPatterns) {
  TFrameViews v;
  v.setup(16, 8);
  // 3 < 7 selects the pixel pattern. The record is code 0x07, length 0x0A, two colours and eight
  // pattern bytes, with map[0] in the lowest bit of the first.
  TTwoColourBlock t(3, 7);
  t.block = 0;
  t.map[0] = 1;
  TBytes out;
  t.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x07, 0x0A, 3, 7, 1, 0, 0, 0, 0, 0, 0, 0}));

  TTwoColourBlock c(3, 7);
  c.block = 0;
  for (int p : {0, 1, 8, 9}) c.map[static_cast<std::size_t>(p)] = 1;  // cell (0, 0)
  EXPECT_EQ(c.payload_size(), 10);
  // Swapping the colours is all that selects the cell form, so the length drops from 10 to 4 with
  // the map unchanged.
  std::swap(c.colours[0], c.colours[1]);
  EXPECT_EQ(c.payload_size(), 4);
  out.clear();
  c.emit(v, out);
  // Of 16 cell bits only cell (0, 0) has map value 1. The bits go out inverted, 0x0001 becoming
  // 0xFFFE with the low byte first, so value 1 means the colour now sent first.
  EXPECT_EQ(out, (TBytes{0x07, 0x04, 7, 3, 0xFE, 0xFF}));
}

TEST(BlockPayload, MotionQuadrantsFourColourAndChecker) {
  TFrameViews v;
  v.setup(16, 8);
  TBytes out;
  TMotionCopy m;
  // dx + 8 goes into the low half of the byte and dy + 8 into the high half. The two extremes give
  // 0xF0 and 0x0F, which would be exchanged if the halves were mixed up.
  m.dx = -8;
  m.dy = 7;
  m.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x04, 0x01, 0xF0}));
  out.clear();
  m.dx = 7;
  m.dy = -8;
  m.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x04, 0x01, 0x0F}));

  out.clear();
  TQuadSolidBlock qs;
  qs.colours = {1, 2, 3, 4};
  qs.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x0D, 0x04, 1, 2, 3, 4}));

  // Groups go top-left, bottom-left, top-right, bottom-right.
  out.clear();
  TQuadTwoColourBlock q2;
  // Colours are stored by quadrant number, two each. The expected bytes show pair 5, 6 of quadrant
  // 2 ahead of pair 3, 4 of quadrant 1.
  q2.colours = {1, 2, 3, 4, 5, 6, 7, 8};
  q2.map[16 * quadrant_top_right] = 1;       // first value: bit 0 of the group's first byte
  q2.map[16 * quadrant_bottom_left + 15] = 1;  // last value: bit 7 of the second byte
  q2.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x08, 16, 1, 2, 0, 0, 5, 6, 0, 0x80, 3, 4, 1, 0, 7, 8, 0, 0}));

  out.clear();
  TQuadFourColourBlock q4;
  for (int i = 0; i < 16; ++i) q4.colours[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10 + i);
  // Map value 49 is the second of quadrant 3. Shifted by two bits, 3 becomes 0x0C in the first
  // pattern byte of the last group.
  q4.map[16 * quadrant_bottom_right + 1] = 3;  // second value: bits 2-3
  q4.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x0A, 32, 10, 11, 12, 13, 0, 0, 0, 0, 18, 19, 20, 21, 0, 0, 0, 0,
                         14, 15, 16, 17, 0, 0, 0, 0, 22, 23, 24, 25, 0x0C, 0, 0, 0}));

  // Three colours with the cell order: P3 = 0, length 8; map values go by cell rows.
  Block64 b{};
  // The horizontal bands become cell rows with values 0, 1, 2 and 2. Four equal 2-bit values give
  // 0x00, 0x55 and 0xAA.
  for (int p = 0; p < 64; ++p) b[static_cast<std::size_t>(p)] = p < 16 ? 10 : (p < 32 ? 20 : 30);
  TFourColourBlock f = four_colour_from(b, true);
  f.block = 0;
  // The spare colour is 0, which makes P2 > P3 (30 > 0) and so selects the 8-byte cell form, even
  // though P0 < P1.
  EXPECT_EQ(f.colours, (std::array<std::uint8_t, 4>{10, 20, 30, 0}));
  EXPECT_EQ(f.payload_size(), 8);
  out.clear();
  f.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x09, 8, 10, 20, 30, 0, 0x00, 0x55, 0xAA, 0xAA}));

  out.clear();
  TCheckerBlock ch;
  ch.samples = {5, 9};
  ch.emit(v, out);
  EXPECT_EQ(out, (TBytes{0x0F, 2, 5, 9}));
}

TEST(BlockPayload, Packers) {
  std::uint8_t map[64] = {};
  TBytes out;
  // Values fill each byte from the lowest bit: index 9 is bit 1 of byte 1, and index 63 is bit 7
  // of byte 7. With a count of 16 only the first two bytes are produced, so index 63 is not
  // reached.
  map[0] = map[9] = map[63] = 1;
  pack_bits1(map, 64, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x02, 0, 0, 0, 0, 0, 0x80}));
  out.clear();
  pack_bits1(map, 16, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x02}));

  // Two bits a value, lowest first: 1 + (2 << 2) + (3 << 4) + (0 << 6) = 57 = 0x39.
  std::uint8_t map2[16] = {1, 2, 3, 0, 3, 3, 3, 3};
  out.clear();
  pack_bits2(map2, 16, out);
  EXPECT_EQ(out, (TBytes{0x39, 0xFF, 0, 0}));

  std::uint8_t cells[64] = {};
  cells[0] = 1;    // cell (0, 0) at its top-left pixel
  cells[1] = 1;    // not a top-left pixel: ignored
  // Index 22 is row 2, column 6, so cell (3, 1) and bit 4 * 1 + 3 = 7. Index 54 is cell (3, 3),
  // bit 15. Before inversion the two bytes are 0x81 and 0x80.
  cells[22] = 1;   // cell (3, 1)
  cells[54] = 1;   // cell (3, 3)
  out.clear();
  pack_cells1_inverted(cells, out);
  EXPECT_EQ(out, (TBytes{static_cast<std::uint8_t>(~0x81), static_cast<std::uint8_t>(~0x80)}));

  std::uint8_t cells2[64] = {};
  cells2[0] = 1;
  // Index 18 is cell (1, 1), so value 2 goes to bits 2-3 of byte 1 as 0x08. Index 54 is cell (3,
  // 3), and value 3 goes to the top two bits of byte 3 as 0xC0.
  cells2[16 + 2] = 2;
  cells2[48 + 6] = 3;
  out.clear();
  pack_cells2(cells2, out);
  EXPECT_EQ(out, (TBytes{0x01, 0x08, 0x00, 0xC0}));
}

TEST(BlockChecks, CellsUniformAndCheckerboard) {
  std::mt19937 rng(7);
  const Block64 cells = random_block(rng, {1, 2, 3, 4}, true);
  EXPECT_TRUE(cells_uniform(cells.data()));
  // One pixel from each of the three positions that are not the top-left of a cell. The values 1
  // to 4 become 0x81 to 0x84, so the changed pixel can't match its neighbours.
  for (int p : {1, 8, 63}) {
    Block64 broken = cells;
    broken[static_cast<std::size_t>(p)] ^= 0x80;
    EXPECT_FALSE(cells_uniform(broken.data())) << p;
  }
  const Block64 board = checkerboard(5, 9);
  std::uint8_t a = 0, b = 0;
  EXPECT_TRUE(is_checkerboard(board.data(), a, b));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 9);
  // 1 differs from both samples, so it is wrong at any pixel. Pixels 0 and 1 stay intact because
  // the samples are read from them.
  for (int p : {2, 9, 62}) {
    Block64 broken = board;
    broken[static_cast<std::size_t>(p)] = 1;
    std::array<std::uint8_t, 2> s{};
    EXPECT_FALSE(is_checkerboard(broken.data(), s)) << p;
    EXPECT_EQ(s, (std::array<std::uint8_t, 2>{broken[0], broken[1]})) << "samples returned anyway";
  }
}

// ---------------------------------------------------------------------------
// Instances and the store

TEST(CandidateInstances, InitialPayloadLengthsAndStoreSizing) {
  TCandidateInstances inst;
  EXPECT_EQ(inst.two_colour_pixels.payload_size(), 10);
  EXPECT_EQ(inst.two_colour_cells.payload_size(), 4);
  EXPECT_EQ(inst.four_colour_pixels.payload_size(), 20);
  EXPECT_EQ(inst.four_colour_cells.payload_size(), 8);
  const auto order = inst.in_creation_order();
  // Creation order, with the pixel forms of 0x7 and 0x9 first and their cell forms further on.
  const std::uint8_t codes[14] = {0xB, 0x0, 0x1, 0x4, 0x7, 0x9, 0xE, 0xD, 0x8, 0xA, 0x7, 0x9, 0xC, 0xF};
  const std::int32_t store[14] = {20, 20, 20, 28, 152, 152, 24, 24, 156, 164, 152, 152, 20, 24};
  // Indexed by payload length, 0 to 64. Candidates of equal length share one slot, which must hold
  // the largest of them.
  std::int32_t size_slots[65] = {};
  std::int32_t per_block = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i]->code(), codes[i]) << i;
    EXPECT_EQ(order[i]->store_size(), store[i]) << i;
    const int p = order[i]->payload_size();
    // Adds just the increase. Length 16 takes 156 bytes for code 0x8, and code 0xC with its 20
    // bytes adds nothing later.
    if (size_slots[p] < order[i]->store_size()) {
      per_block += order[i]->store_size() - size_slots[p];
      size_slots[p] = order[i]->store_size();
    }
  }
  EXPECT_EQ(per_block, 1020);
}

TEST(CandidateInstances, CopiesInTheStoreKeepTypeAndContents) {
  ViewsFixture f;
  TCandidateInstances inst;
  std::mt19937 rng(99);
  inst.four_colour_cells = four_colour_from(random_block(rng, {4, 9, 17, 200}, true), true);
  inst.motion_copy.dx = -3;
  inst.motion_copy.dy = 2;
  // Has to agree with the displacement: 264 + 2 * 32 - 3 = 325 for (-3, 2).
  inst.motion_copy.offset = f.views.offset_of(5) + 2 * test_width - 3;
  inst.checker.samples = {3, 4};
  // Raw bytes with the alignment a record needs. The same storage takes each candidate in turn, so
  // it holds one live copy at a time.
  alignas(candidate_record_align) std::uint8_t storage[candidate_record_bytes];
  for (TBlockCandidate* c : inst.in_creation_order()) {
    c->block = 5;
    c->error = 1234;
    c->size = c->payload_size();
    EXPECT_LE(c->record_bytes(), candidate_record_bytes);
    // The copy is made through a base pointer. Equal code and emitted bytes show that it kept the
    // derived class and its fields, not only the common part.
    TBlockCandidate* copy = c->copy_to(storage);
    EXPECT_EQ(copy->code(), c->code());
    EXPECT_EQ(copy->error, 1234);
    EXPECT_EQ(copy->block, 5);
    TBytes a, b;
    c->emit(f.views, a);
    copy->emit(f.views, b);
    EXPECT_EQ(a, b);
    // The storage is a plain array and runs no destructor for the object inside it, so the copy is
    // destroyed explicitly before the next one is built there.
    destroy_record(copy);
  }
}

TEST(CandidateGuards, NoDrawingOutsideThePicture) {
  ViewsFixture f;
  TSolidBlock s;
  EXPECT_THROW(s.apply(f.views), std::out_of_range) << "block -1";
  // With 12 blocks the last valid number is 11. Both ends of the range are tried, as the default
  // block is -1.
  s.block = f.views.grid.block_count;
  EXPECT_THROW(s.apply(f.views), std::out_of_range);
  TMotionCopy m;
  m.block = 0;
  m.offset = -1;
  EXPECT_THROW(m.apply(f.views), std::out_of_range);
  // 536 is the start of the last block, and a source there ends on the picture's last byte, 536 +
  // 7 * 32 + 7 = 767. One pixel further would read past it.
  m.offset = f.views.grid.last_block_offset + 1;
  EXPECT_THROW(m.apply(f.views), std::out_of_range);
  m.block = 5;
  m.dx = 1;
  // Block 5 starts at 264, so dx = 1 belongs to 265. A player sees only dx and dy, so an offset of
  // 266 would make the encoder's view differ from the player's.
  m.offset = f.views.offset_of(5) + 2;  // does not match (1, 0): the player would copy another block
  EXPECT_THROW(m.apply(f.views), std::logic_error);
  m.dx = 8;
  // 272 matches dx = 8, so the refusal comes from the payload: half a byte holds dx + 8 only up to
  // 15.
  m.offset = f.views.offset_of(5) + 8;
  TBytes out;
  EXPECT_THROW(m.emit(f.views, out), std::out_of_range) << "no payload byte for dx = 8";
  TFrameViews first;
  first.setup(test_width, test_height);
  // After a single rotation previous_view is still null, so the copy must be refused before
  // anything is read.
  first.rotate_views(false);
  TPreviousCopy p;
  p.block = 0;
  EXPECT_THROW(p.apply(first), std::logic_error) << "no previous view on the first frame";
}

// ---------------------------------------------------------------------------
// Every candidate type against the reference decoder, on crafted blocks

TEST(CandidateAgainstDecoder, ColourCandidatesOnCraftedBlocks) {
  ViewsFixture f;
  std::mt19937& rng = f.rng;
  int checked = 0;
  for (int round = 0; round < 40; ++round) {
    const int block = static_cast<int>(rng() % static_cast<unsigned>(f.views.grid.block_count));
    const int offset = f.views.offset_of(block);
    // Flat, two, three and four colours, pixel by pixel and by 2x2 cells.
    for (int n = 1; n <= 4; ++n)
      for (bool cells : {false, true}) {
        const auto colours = random_colours(rng, n);
        const Block64 b = random_block(rng, colours, cells);
        const std::string what = std::to_string(n) + (cells ? " colours by cells" : " colours by pixels");
        // The raw candidate gets only a block number, so the crafted pixels are put into
        // current_view for it. The helpers restore this state after each candidate.
        place_block(f.views.current_view.get(), offset, b);

        TRawBlock raw;
        raw.block = block;
        expect_apply_matches_payload(f, raw, "raw, " + what);

        // Uses a block of its own with one or two colours, because b can have more than the two
        // that a quadrant can store with this code.
        TQuadTwoColourBlock q2 = quad_two_from(random_block(rng, random_colours(rng, 1 + rng() % 2), cells));
        q2.block = block;
        expect_apply_matches_payload(f, q2, "quadrant two-colour, " + what);
        expect_draws_pixels(f, q2, "quadrant two-colour");
        TQuadFourColourBlock q4 = quad_four_from(b);
        q4.block = block;
        expect_apply_matches_payload(f, q4, "quadrant four-colour, " + what);
        expect_draws_pixels(f, q4, "quadrant four-colour");
        if (n == 1) {
          TSolidBlock s;
          s.colour = colours[0];
          s.block = block;
          expect_apply_matches_payload(f, s, "solid");
        }
        // The pixel form is tried on both layouts, the cell form only where each 2x2 cell is
        // uniform.
        if (n == 2) {
          TTwoColourBlock t = two_colour_from(b, false);
          t.block = block;
          expect_apply_matches_payload(f, t, "two-colour pixels, " + what);
          expect_draws_pixels(f, t, "two-colour pixels");
          if (cells) {
            TTwoColourBlock c = two_colour_from(b, true);
            c.block = block;
            ASSERT_EQ(c.payload_size(), 4);
            expect_apply_matches_payload(f, c, "two-colour cells");
            expect_draws_pixels(f, c, "two-colour cells");
          }
        }
        if (n >= 3) {
          TFourColourBlock t = four_colour_from(b, false);
          t.block = block;
          // The form follows from the order of the colours, so the asserted lengths, 20 here and 8
          // below, prove that the intended form is the one being compared.
          ASSERT_EQ(t.payload_size(), 20);
          expect_apply_matches_payload(f, t, "four-colour pixels, " + what);
          expect_draws_pixels(f, t, "four-colour pixels");
          if (cells) {
            TFourColourBlock c = four_colour_from(b, true);
            c.block = block;
            ASSERT_EQ(c.payload_size(), 8);
            expect_apply_matches_payload(f, c, "four-colour cells, " + what);
            expect_draws_pixels(f, c, "four-colour cells");
          }
        }
        checked++;
      }
    // Quadrants of different colour counts.
    Block64 mixed{};
    for (int q = 0; q < 4; ++q) {
      const Block64 part = random_block(rng, random_colours(rng, 1 + q), rng() & 1);
      for (int i = 0; i < 16; ++i) {
        // The index is the same in both blocks, so each quadrant comes from a different block with
        // 1 + q colours. For q = 2, i = 5 it is row 5, column 1, index 41.
        const int at = ((q >> 1) * 4 + i / 4) * 8 + (q & 1) * 4 + i % 4;
        mixed[static_cast<std::size_t>(at)] = part[static_cast<std::size_t>(at)];
      }
    }
    TQuadFourColourBlock q4 = quad_four_from(mixed);
    q4.block = block;
    expect_apply_matches_payload(f, q4, "quadrants of 1..4 colours");
    expect_draws_pixels(f, q4, "quadrants of 1..4 colours");
    TQuadSolidBlock qs;
    qs.colours = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                  static_cast<std::uint8_t>(rng())};
    qs.block = block;
    expect_apply_matches_payload(f, qs, "quadrant solid");
    TCheckerBlock ch;
    const auto pair = random_colours(rng, 2);
    // Even rounds keep the order of the pair and odd rounds reverse it; both must be drawn as
    // sent.
    ch.samples = {pair[round & 1], pair[1 - (round & 1)]};  // a < b and a > b
    ch.block = block;
    expect_apply_matches_payload(f, ch, "checkerboard");
    THalfResBlock h;
    h.block = block;
    expect_apply_matches_payload(f, h, "half resolution");
    {
      // Checks the source itself, which the decoder comparison can't do: a wrong source used by
      // both emit and apply would still agree. The view is then put back for the next round.
      const auto before = f.picture(f.views.current_view);
      h.apply(f.views);
      EXPECT_TRUE(same_view_block(f.views.current_view.get() + offset, f.views.half_res_view.get() + offset, test_width))
          << "a copy of the half-resolution block";
      std::memcpy(f.views.current_view.get(), before.data(), before.size());
    }
  }
  // 40 * 4 * 2 passes, which shows that no combination was skipped.
  EXPECT_EQ(checked, 320);
}

TEST(CandidateAgainstDecoder, CopiesAndEveryDisplacement) {
  ViewsFixture f;
  for (int block = 0; block < f.views.grid.block_count; ++block) {
    TPreviousCopy p;
    p.block = block;
    expect_apply_matches_payload(f, p, "previous copy");
    TTwoBackCopy t;
    t.block = block;
    expect_apply_matches_payload(f, t, "two-back copy");
    const int offset = f.views.offset_of(block);
    int displacements = 0;
    for (int dy = -8; dy <= 7; ++dy)
      for (int dx = -8; dx <= 7; ++dx) {
        const int o = offset + dy * test_width + dx;
        // A source is accepted by its linear offset alone, so it may wrap from one pixel row to
        // the next. From block 4 at 256, dx = -1 gives 255, the last column of row 7.
        if (o < 0 || o > f.views.grid.last_block_offset) continue;
        TMotionCopy m;
        m.block = block;
        m.dx = static_cast<std::int8_t>(dx);
        m.dy = static_cast<std::int8_t>(dy);
        m.offset = o;
        expect_apply_matches_payload(f, m, "motion " + std::to_string(dx) + "," + std::to_string(dy));
        // ASSERT returns only from the helper, so without this line the loops would go on after a
        // failure.
        if (HasFatalFailure()) return;
        ++displacements;
      }
    // Only blocks 5 and 6 have neighbours on all sides. From block 5 the sources run from 0 to
    // 495, below the limit of 536, so none of the 16 x 16 displacements is skipped.
    if (block == 5) {
      EXPECT_EQ(displacements, 256) << "an inner block reaches every displacement";
    }
  }
}

// A cell-pattern approximation whose map is not uniform on its cells (the
// encoder reports it and still offers it): the player reads each cell at its
// top-left pixel, and current_view must show the same.
TEST(CandidateAgainstDecoder, CellPatternsWithNonUniformMapsDrawWhatThePlayerShows) {
  ViewsFixture f;
  Block64 b = random_block(f.rng, {40, 90}, true);
  TTwoColourBlock two = two_colour_from(b, true);
  TFourColourBlock four = four_colour_from(random_block(f.rng, {1, 2, 3, 4}, true), true);
  // Pixels 1 and 9 lie in the first cell and 62 in the last, none of them at the top left. The
  // emitted bytes therefore don't change, and apply must ignore these map values too.
  for (int p : {1, 9, 62}) {
    two.map[static_cast<std::size_t>(p)] ^= 1;
    // pixels follow the broken map (map 1 is the colour now in P0).
    two.pixels[static_cast<std::size_t>(p)] = two.map[static_cast<std::size_t>(p)] ? two.colours[0] : two.colours[1];
    // Adding 1 modulo 4 gives a different colour number that is still valid.
    four.map[static_cast<std::size_t>(p)] = (four.map[static_cast<std::size_t>(p)] + 1) & 3;
    four.pixels[static_cast<std::size_t>(p)] = four.colours[four.map[static_cast<std::size_t>(p)]];
  }
  ASSERT_FALSE(cells_uniform(two.map.data()));
  two.block = 7;
  four.block = 7;
  // Only the payload comparison is made, since the drawn cells no longer equal `pixels` at the
  // changed positions.
  expect_apply_matches_payload(f, two, "two-colour cells, broken map");
  expect_apply_matches_payload(f, four, "four-colour cells, broken map");
}
