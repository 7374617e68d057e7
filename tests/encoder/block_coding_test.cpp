// Block candidates: the payload of every code byte by byte, the table of
// codes, and every candidate's payload, decoded by an independent reference
// decoder, gives exactly what its apply draws into current_view.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks/block_coding.h"
#include "block_coding_crafted.h"
#include "block_coding_reference_decoder.h"
#include "blocks/frame_buffers.h"

using namespace block_coding_crafted;

namespace {

constexpr int test_width = 32;   // 4 x 3 blocks: corners, edges and the middle
// Block 5 is the first block with neighbours on every side: row 1, column 1, offset 8 * 32 + 8 =
// 264. The last block starts at 16 * 32 + 24 = 536.
constexpr int test_height = 24;

void fill_random(std::uint8_t* view, int bytes, std::mt19937& rng) {
  for (int i = 0; i < bytes; ++i) view[i] = static_cast<std::uint8_t>(rng() & 0xFF);
}

// Views of one frame in the middle of a movie: all pictures present, random
// contents, the half-resolution view uniform on every 2x2 cell.
struct ViewsFixture {
  TFrameViews views;
  // One seeded generator fills the views and then feeds the tests' crafted blocks, so inserting a
  // draw changes what comes after it.
  std::mt19937 rng{1234};

  ViewsFixture() {
    views.setup(test_width, test_height);
    // After a single rotation there is no previous view yet, as the guard test shows; three
    // rotations make sure that the previous and two-back views exist before they are filled.
    for (int i = 0; i < 3; ++i) views.rotate_views(false);
    const int bytes = views.grid.view_bytes();
    fill_random(views.current_view.get(), bytes, rng);
    fill_random(views.previous_view.get(), bytes, rng);
    fill_random(views.two_back_view.get(), bytes, rng);
    for (int y = 0; y < test_height; y += 2)
      for (int x = 0; x < test_width; x += 2) {
        const auto c = static_cast<std::uint8_t>(rng() & 0xFF);
        for (int k = 0; k < 4; ++k) views.half_res_view[static_cast<std::size_t>((y + k / 2) * test_width + x + k % 2)] = c;
      }
  }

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
  // Emitted before apply draws, because a raw candidate takes its payload from current_view.
  emit_candidate(candidate, f.views, out);
  ASSERT_EQ(out.size(), payload_size(candidate));

  // The player draws into the picture that holds the frame two back; every
  // code but 0x1 overwrites the whole block.
  block_coding_reference::TPlayerPictures player;
  player.width = test_width;
  player.height = test_height;
  // Outside the block the player's picture equals the current view; inside, it is overwritten with
  // the two-back pixels. Code 0x1 draws nothing, so only this start makes its result right.
  player.drawing = f.picture(f.views.current_view);
  const int offset = f.views.offset_of(candidate.block);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const auto at = static_cast<std::size_t>(offset + y * test_width + x);
      player.drawing[at] = f.views.two_back_view[at];
    }
  player.previous = f.picture(f.views.previous_view);
  // The decoder throws on a payload that is too short, and the count it returns catches one that
  // is too long.
  const int consumed = block_coding_reference::decode_block(candidate.code, out.data(), static_cast<int>(out.size()),
                                                      offset, player);
  EXPECT_EQ(consumed, payload_size(candidate));

  const auto before = f.picture(f.views.current_view);
  apply_candidate(candidate, f.views);
  const auto after = f.picture(f.views.current_view);
  for (int i = 0; i < f.views.grid.view_bytes(); ++i) {
    // Column and row are subtracted separately, so a pixel that lies beyond a row end cannot pass
    // for one in the block. For block 5, i = 297 is row 9, column 9, hence (1, 1).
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
void expect_draws_pixels(ViewsFixture& f, const TBlockCandidate& candidate, const std::string& what) {
  SCOPED_TRACE(what);
  const auto before = f.picture(f.views.current_view);
  apply_candidate(candidate, f.views);
  std::uint8_t drawn[64];
  get_block(f.views.current_view.get() + f.views.offset_of(candidate.block), test_width, drawn);
  // The view is restored before the comparison, so it is intact for the next candidate even when
  // the check fails.
  std::memcpy(f.views.current_view.get(), before.data(), before.size());
  // Quadrant candidates keep their pixels 16 by 16 per quadrant, while get_block delivers rows of
  // 8, so they are reordered first. For q = 2 and i = 5, pixels[37] goes to row 5, column 1, which
  // is index 41.
  if (candidate.code == code_quad_two_colour || candidate.code == code_quad_four_colour) {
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
// Payloads byte by byte

TEST(BlockPayload, TwoColourPixelAndCellPatterns) {
  TFrameViews v;
  v.setup(16, 8);
  // P0 <= P1 selects one bit a pixel: two colours and eight row bytes make 10. map[0] is the
  // leftmost pixel of the top row and lands in bit 0.
  TBlockCandidate t{.block = 0, .code = code_two_colour, .colours = {3, 7}};
  t.map[0] = 1;
  TBytes out;
  emit_candidate(t, v, out);
  EXPECT_EQ(out, (TBytes{3, 7, 1, 0, 0, 0, 0, 0, 0, 0}));

  TBlockCandidate c{.block = 0, .code = code_two_colour, .colours = {3, 7}};
  for (int p : {0, 1, 8, 9}) c.map[static_cast<std::size_t>(p)] = 1;  // cell (0, 0)
  EXPECT_EQ(payload_size(c), 10);
  // The map stays as it was when the colours change places, so map 1 now means P0 and the flag
  // bits are the inverse of the map. Cell 0 has map 1 and gets bit 0, the other 15 cells get bit
  // 1: 0xFFFE, low byte first.
  std::swap(c.colours[0], c.colours[1]);
  EXPECT_EQ(payload_size(c), 4);
  out.clear();
  emit_candidate(c, v, out);
  EXPECT_EQ(out, (TBytes{7, 3, 0xFE, 0xFF}));
}

TEST(BlockPayload, MotionQuadrantsFourColourAndChecker) {
  TFrameViews v;
  v.setup(16, 8);
  TBytes out;
  // The byte is (dy + 8) << 4 | (dx + 8), so the two extremes give 0xF0 and 0x0F and show which
  // half holds which displacement.
  TBlockCandidate m{.code = code_motion_copy, .dx = -8, .dy = 7};
  emit_candidate(m, v, out);
  EXPECT_EQ(out, (TBytes{0xF0}));
  out.clear();
  m.dx = 7;
  m.dy = -8;
  emit_candidate(m, v, out);
  EXPECT_EQ(out, (TBytes{0x0F}));

  out.clear();
  TBlockCandidate qs{.code = code_quad_solid, .colours = {1, 2, 3, 4}};
  emit_candidate(qs, v, out);
  EXPECT_EQ(out, (TBytes{1, 2, 3, 4}));

  // Groups go top-left, bottom-left, top-right, bottom-right.
  out.clear();
  // The candidate stores its quadrants in reading order, so 5, 6 of the bottom-left one overtake
  // 3, 4 in the payload.
  TBlockCandidate q2{.code = code_quad_two_colour, .colours = {1, 2, 3, 4, 5, 6, 7, 8}};
  q2.map[16 * quadrant_top_right] = 1;       // first value: bit 0 of the group's first byte
  q2.map[16 * quadrant_bottom_left + 15] = 1;  // last value: bit 7 of the second byte
  emit_candidate(q2, v, out);
  EXPECT_EQ(out, (TBytes{1, 2, 0, 0, 5, 6, 0, 0x80, 3, 4, 1, 0, 7, 8, 0, 0}));

  out.clear();
  TBlockCandidate q4{.code = code_quad_four_colour};
  for (int i = 0; i < 16; ++i) q4.colours[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(10 + i);
  q4.map[16 * quadrant_bottom_right + 1] = 3;  // second value: bits 2-3
  emit_candidate(q4, v, out);
  EXPECT_EQ(out, (TBytes{10, 11, 12, 13, 0, 0, 0, 0, 18, 19, 20, 21, 0, 0, 0, 0,
                         14, 15, 16, 17, 0, 0, 0, 0, 22, 23, 24, 25, 0x0C, 0, 0, 0}));

  // Three colours with the cell order: P3 = 0, length 8; map values go by cell rows.
  Block64 b{};
  // Rows 0 to 1, 2 to 3 and 4 to 7 have one colour each, so the four cell rows carry 0, 1, 2, 2.
  // Repeated four times in 2-bit fields, 1 gives 0x55 and 2 gives 0xAA. P3 = 0 lies below P2 = 30,
  // which selects the 8-byte layout.
  for (int p = 0; p < 64; ++p) b[static_cast<std::size_t>(p)] = p < 16 ? 10 : (p < 32 ? 20 : 30);
  TBlockCandidate f = four_colour_from(b, true);
  f.block = 0;
  EXPECT_EQ(colours_of<4>(f), (std::array<std::uint8_t, 4>{10, 20, 30, 0}));
  EXPECT_EQ(payload_size(f), 8);
  out.clear();
  emit_candidate(f, v, out);
  EXPECT_EQ(out, (TBytes{10, 20, 30, 0, 0x00, 0x55, 0xAA, 0xAA}));

  out.clear();
  TBlockCandidate ch{.code = code_checker, .samples = {5, 9}};
  emit_candidate(ch, v, out);
  EXPECT_EQ(out, (TBytes{5, 9}));
}

TEST(BlockChecks, CellsUniformAndCheckerboard) {
  std::mt19937 rng(7);
  const Block64 cells = random_block(rng, {1, 2, 3, 4}, true);
  EXPECT_TRUE(cells_uniform(cells.data()));
  for (int p : {1, 8, 63}) {
    Block64 broken = cells;
    // Flipping the top bit of a colour from 1 to 4 gives 129 to 132, so the pixel surely differs
    // from its cell.
    broken[static_cast<std::size_t>(p)] ^= 0x80;
    EXPECT_FALSE(cells_uniform(broken.data())) << p;
  }
  const Block64 board = checkerboard(5, 9);
  std::uint8_t a = 0, b = 0;
  EXPECT_TRUE(is_checkerboard(board.data(), a, b));
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 9);
  // None of these is pixel 0 or 1, from which the samples are taken, so the samples stay 5 and 9
  // although the block is no checkerboard.
  for (int p : {2, 9, 62}) {
    Block64 broken = board;
    broken[static_cast<std::size_t>(p)] = 1;
    std::array<std::uint8_t, 2> s{};
    EXPECT_FALSE(is_checkerboard(broken.data(), s)) << p;
    EXPECT_EQ(s, (std::array<std::uint8_t, 2>{broken[0], broken[1]})) << "samples returned anyway";
  }
}

// ---------------------------------------------------------------------------
// Instances and the table of codes

TEST(CandidateInstances, InitialPayloadLengthsAndStoreSizing) {
  TCandidateInstances inst;
  EXPECT_EQ(payload_size(inst.two_colour_pixels), 10);
  EXPECT_EQ(payload_size(inst.two_colour_cells), 4);
  EXPECT_EQ(payload_size(inst.four_colour_pixels), 20);
  EXPECT_EQ(payload_size(inst.four_colour_cells), 8);
  const auto order = inst.in_creation_order();
  const std::uint8_t codes[14] = {0xB, 0x0, 0x1, 0x4, 0x7, 0x9, 0xE, 0xD, 0x8, 0xA, 0x7, 0x9, 0xC, 0xF};
  const std::int32_t store[14] = {20, 20, 20, 28, 152, 152, 24, 24, 156, 164, 152, 152, 20, 24};
  const int payload[14] = {64, 0, 0, 1, 10, 20, 1, 4, 16, 32, 4, 8, 16, 2};
  // Indexed by payload length, 0 to 64. Each slot keeps the largest store size met for that
  // length, and per_block grows only by the increase. For length 4 the solid quadrants give 24,
  // and the two-colour cells later raise it by 128 to 152. The ten lengths in use add up to 1020.
  std::int32_t size_slots[65] = {};
  std::int32_t per_block = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i]->code, codes[i]) << i;
    EXPECT_EQ(store_size(*order[i]), store[i]) << i;
    const int p = payload_size(*order[i]);
    EXPECT_EQ(p, payload[i]) << i;
    if (size_slots[p] < store_size(*order[i])) {
      per_block += store_size(*order[i]) - size_slots[p];
      size_slots[p] = store_size(*order[i]);
    }
  }
  EXPECT_EQ(per_block, 1020);
}

// Only 0x7 and 0x9 have a cell-pattern variant, chosen by their colours.
TEST(CandidateInstances, CellVariantsOnlyWhereTheColoursSayIt) {
  TCandidateInstances inst;
  for (const TBlockCandidate* c : inst.in_creation_order()) {
    TBlockCandidate reversed = *c;
    // Both pairs are descending because 0x7 decides by P0 and P1, but 0x9 by P2 and P3.
    reversed.colours = {200, 1, 200, 1};  // P0 > P1 and P2 > P3
    const TCodeLayout& layout = code_layout(c->code);
    const bool has_cells = c->code == code_two_colour || c->code == code_four_colour;
    EXPECT_EQ(uses_cell_pattern(reversed), has_cells) << int(c->code);
    EXPECT_EQ(payload_size(reversed), has_cells ? layout.cell_payload_length : layout.payload_length) << int(c->code);
  }
}

TEST(CandidateGuards, NoDrawingOutsideThePicture) {
  ViewsFixture f;
  // block is left at its default, -1, so a candidate that was never placed is refused.
  TBlockCandidate s{.code = code_solid};
  EXPECT_THROW(apply_candidate(s, f.views), std::out_of_range) << "block -1";
  s.block = f.views.grid.block_count;
  EXPECT_THROW(apply_candidate(s, f.views), std::out_of_range);
  TBlockCandidate m{.block = 0, .code = code_motion_copy, .offset = -1};
  EXPECT_THROW(apply_candidate(m, f.views), std::out_of_range);
  m.offset = f.views.grid.last_block_offset + 1;
  EXPECT_THROW(apply_candidate(m, f.views), std::out_of_range);
  // The offset is valid in itself, so this reaches the check that it agrees with dx and dy: for
  // (1, 0) it would have to be 265, not 266.
  m.block = 5;
  m.dx = 1;
  m.offset = f.views.offset_of(5) + 2;  // does not match (1, 0): the player would copy another block
  EXPECT_THROW(apply_candidate(m, f.views), std::logic_error);
  // Here offset and displacement agree, and only the range is wrong: a nibble holds -8 to 7, and 8
  // + 8 = 16 needs a fifth bit.
  m.dx = 8;
  m.offset = f.views.offset_of(5) + 8;
  TBytes out;
  EXPECT_THROW(emit_candidate(m, f.views, out), std::out_of_range) << "no payload byte for dx = 8";
  EXPECT_TRUE(out.empty()) << "nothing written for a refused candidate";
  TFrameViews first;
  first.setup(test_width, test_height);
  first.rotate_views(false);
  TBlockCandidate p{.block = 0, .code = code_previous_copy};
  EXPECT_THROW(apply_candidate(p, first), std::logic_error) << "no previous view on the first frame";
  // Codes the encoder never produces have no drawing, payload or store size.
  for (std::uint8_t code : {0x2, 0x3, 0x5, 0x6, 0x10}) {
    TBlockCandidate never{.block = 0, .code = code};
    EXPECT_THROW(apply_candidate(never, f.views), std::out_of_range) << int(code);
    EXPECT_THROW(emit_candidate(never, f.views, out), std::out_of_range) << int(code);
    EXPECT_THROW(payload_size(never), std::out_of_range) << int(code);
    EXPECT_THROW(store_size(never), std::out_of_range) << int(code);
  }
  EXPECT_TRUE(out.empty());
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
        place_block(f.views.current_view.get(), offset, b);

        TBlockCandidate raw{.block = block, .code = code_raw};
        expect_apply_matches_payload(f, raw, "raw, " + what);

        // Built from a block of its own with one or two colours: quad_two_from keeps only the
        // smallest and largest colour of a quadrant, so b with up to four would not survive it.
        TBlockCandidate q2 = quad_two_from(random_block(rng, random_colours(rng, 1 + rng() % 2), cells));
        q2.block = block;
        expect_apply_matches_payload(f, q2, "quadrant two-colour, " + what);
        expect_draws_pixels(f, q2, "quadrant two-colour");
        TBlockCandidate q4 = quad_four_from(b);
        q4.block = block;
        expect_apply_matches_payload(f, q4, "quadrant four-colour, " + what);
        expect_draws_pixels(f, q4, "quadrant four-colour");
        if (n == 1) {
          TBlockCandidate s{.block = block, .code = code_solid, .colour = colours[0]};
          expect_apply_matches_payload(f, s, "solid");
        }
        if (n == 2) {
          TBlockCandidate t = two_colour_from(b, false);
          t.block = block;
          expect_apply_matches_payload(f, t, "two-colour pixels, " + what);
          expect_draws_pixels(f, t, "two-colour pixels");
          if (cells) {
            TBlockCandidate c = two_colour_from(b, true);
            c.block = block;
            ASSERT_EQ(payload_size(c), 4);
            expect_apply_matches_payload(f, c, "two-colour cells");
            expect_draws_pixels(f, c, "two-colour cells");
          }
        }
        if (n >= 3) {
          TBlockCandidate t = four_colour_from(b, false);
          t.block = block;
          // Three colours reach this layout as well, because P3 then repeats P2 and P2 <= P3
          // holds.
          ASSERT_EQ(payload_size(t), 20);
          expect_apply_matches_payload(f, t, "four-colour pixels, " + what);
          expect_draws_pixels(f, t, "four-colour pixels");
          if (cells) {
            TBlockCandidate c = four_colour_from(b, true);
            c.block = block;
            // Four colours get P2 > P3 by the exchange. With three, P3 is 0 and P2, the largest of
            // three distinct values, is at least 2.
            ASSERT_EQ(payload_size(c), 8);
            expect_apply_matches_payload(f, c, "four-colour cells, " + what);
            expect_draws_pixels(f, c, "four-colour cells");
          }
        }
        checked++;
      }
    // Quadrants of different colour counts.
    Block64 mixed{};
    // Quadrant q is cut from a block of 1 + q colours, so it holds at most that many, and the
    // fill-in of missing colours is tried with different counts in one candidate.
    for (int q = 0; q < 4; ++q) {
      const Block64 part = random_block(rng, random_colours(rng, 1 + q), rng() & 1);
      for (int i = 0; i < 16; ++i) {
        const int at = ((q >> 1) * 4 + i / 4) * 8 + (q & 1) * 4 + i % 4;
        mixed[static_cast<std::size_t>(at)] = part[static_cast<std::size_t>(at)];
      }
    }
    TBlockCandidate q4 = quad_four_from(mixed);
    q4.block = block;
    expect_apply_matches_payload(f, q4, "quadrants of 1..4 colours");
    expect_draws_pixels(f, q4, "quadrants of 1..4 colours");
    TBlockCandidate qs{.block = block, .code = code_quad_solid};
    for (int q = 0; q < 4; ++q) qs.colours[static_cast<std::size_t>(q)] = static_cast<std::uint8_t>(rng());
    expect_apply_matches_payload(f, qs, "quadrant solid");
    TBlockCandidate ch{.block = block, .code = code_checker};
    const auto pair = random_colours(rng, 2);
    ch.samples = {pair[round & 1], pair[1 - (round & 1)]};  // a < b and a > b
    expect_apply_matches_payload(f, ch, "checkerboard");
    TBlockCandidate h{.block = block, .code = code_half_res};
    expect_apply_matches_payload(f, h, "half resolution");
    {
      const auto before = f.picture(f.views.current_view);
      // This drawing is done outside the helper, so the view has to be put back here as well. The
      // comparison holds because each 2x2 cell of the half-resolution view is uniform and one byte
      // a cell loses nothing.
      apply_candidate(h, f.views);
      EXPECT_TRUE(same_view_block(f.views.current_view.get() + offset, f.views.half_res_view.get() + offset, test_width))
          << "a copy of the half-resolution block";
      std::memcpy(f.views.current_view.get(), before.data(), before.size());
    }
  }
  EXPECT_EQ(checked, 320);
}

TEST(CandidateAgainstDecoder, CopiesAndEveryDisplacement) {
  ViewsFixture f;
  for (int block = 0; block < f.views.grid.block_count; ++block) {
    TBlockCandidate p{.block = block, .code = code_previous_copy};
    expect_apply_matches_payload(f, p, "previous copy");
    TBlockCandidate t{.block = block, .code = code_two_back_copy};
    expect_apply_matches_payload(f, t, "two-back copy");
    const int offset = f.views.offset_of(block);
    int displacements = 0;
    for (int dy = -8; dy <= 7; ++dy)
      for (int dx = -8; dx <= 7; ++dx) {
        const int o = offset + dy * test_width + dx;
        // Offsets are linear, so a source that runs over the side of the picture is kept and
        // continues on a neighbouring row; only starts before the picture or beyond the last
        // block's offset are left out.
        if (o < 0 || o > f.views.grid.last_block_offset) continue;
        TBlockCandidate m{.block = block, .code = code_motion_copy, .dx = static_cast<std::int8_t>(dx),
                          .dy = static_cast<std::int8_t>(dy), .offset = o};
        expect_apply_matches_payload(f, m, "motion " + std::to_string(dx) + "," + std::to_string(dy));
        // A fatal assertion in the helper only ends the helper, possibly before it has restored
        // the view, so the test must stop itself.
        if (HasFatalFailure()) return;
        ++displacements;
      }
    if (block == 5) {
      // Block 5 starts at 264, and its sources reach from 264 - 264 = 0 to 264 + 231 = 495, within
      // 536, so all 16 * 16 count.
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
  TBlockCandidate two = two_colour_from(b, true);
  TBlockCandidate four = four_colour_from(random_block(f.rng, {1, 2, 3, 4}, true), true);
  // None of these is the top-left pixel of its cell, the one the player's value comes from, so the
  // drawn picture does not change.
  for (int p : {1, 9, 62}) {
    two.map[static_cast<std::size_t>(p)] ^= 1;
    // pixels follow the broken map (map 1 is the colour now in P0).
    two.pixels[static_cast<std::size_t>(p)] = two.map[static_cast<std::size_t>(p)] ? two.colours[0] : two.colours[1];
    four.map[static_cast<std::size_t>(p)] = (four.map[static_cast<std::size_t>(p)] + 1) & 3;
    four.pixels[static_cast<std::size_t>(p)] = four.colours[four.map[static_cast<std::size_t>(p)]];
  }
  ASSERT_FALSE(cells_uniform(two.map.data()));
  two.block = 7;
  four.block = 7;
  // The pixels are not compared here: they follow the broken map, while apply and player draw
  // uniform cells.
  expect_apply_matches_payload(f, two, "two-colour cells, broken map");
  expect_apply_matches_payload(f, four, "four-colour cells, broken map");
}
