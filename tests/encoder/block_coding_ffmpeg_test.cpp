// A small MVE movie whose blocks use every code the default method writes,
// decoded by FFmpeg's Interplay MVE decoder: each decoded frame must equal
// the current_view that the candidates' apply drew.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blocks/block_coding.h"
#include "block_coding_crafted.h"
#include "blocks/frame_buffers.h"
#include "mve/mve_writer.h"
#include "test_support.h"

using namespace block_coding_crafted;

namespace {

// FFmpeg's pictures have a stride of the width rounded up to 64 bytes; at a
// width of 320 a displaced block crossing a row end reads what a player reads.
constexpr int movie_width = 320;
// At 320 x 48 there are 40 x 6 = 240 blocks. The count is even, which the map building in the test
// relies on: it writes a byte only after the second block of a pair.
constexpr int movie_height = 48;

TBlock opcode(std::uint8_t kind, std::uint8_t version, const TBytes& payload) {
  TBlock b;
  block_init(kind, version, b);
  block_append(b, payload);
  return b;
}

TBytes le16_bytes(int v) { return word_bytes(static_cast<std::uint16_t>(v)); }

void write_video_setup(TMveFile& file, int block_cols, int block_rows) {
  TBlock chunk;
  block_init(video_setup, 0, chunk);
  block_append_block(chunk, opcode(video_mode, 0, {0x80, 0x02, 0xE0, 0x01, 0x01, 0x01}));
  TBytes surface;
  for (int v : {block_cols, block_rows, 1, 0}) {
    const TBytes w = le16_bytes(v);
    surface.insert(surface.end(), w.begin(), w.end());
  }
  block_append_block(chunk, opcode(surface_alloc, 2, surface));
  // 256 distinct 6-bit colours; FFmpeg keeps the indices in pal8 output.
  TBytes palette = {0, 0, 0, 1};
  // i & 63 and i >> 6 together identify i, so no two entries are equal, and the values stay within
  // 0 to 63. Index 200 becomes (8, 48, 55).
  for (int i = 0; i < 256; ++i) {
    palette.push_back(static_cast<std::uint8_t>(i & 63));
    palette.push_back(static_cast<std::uint8_t>((i >> 6) * 16));
    palette.push_back(static_cast<std::uint8_t>(63 - (i & 63)));
  }
  block_append_block(chunk, opcode(set_palette, 0, palette));
  block_append_block(chunk, opcode(end_of_chunk, 0, {}));
  file.block_write(chunk);
}

// map holds one code nibble a block and data the payloads in the same block order; both must come
// from the same candidates, because nothing here checks one against the other.
void write_frame(TMveFile& file, int frame_number, int block_cols, int block_rows, const TBytes& map,
                 const TBytes& data) {
  TBlock chunk;
  block_init(video_frame, 0, chunk);
  if (frame_number == 1)  // 8333 microseconds x 8 ticks: 15 frames a second
    block_append_block(chunk, opcode(set_delay, 0, {0x8D, 0x20, 0x00, 0x00, 0x08, 0x00}));
  block_append_block(chunk, opcode(decoding_map, 0, map));
  TBytes video;
  for (int v : {frame_number, frame_number - 1, 0, 0, block_cols, block_rows, 1}) {
    const TBytes w = le16_bytes(v);
    video.insert(video.end(), w.begin(), w.end());
  }
  video.insert(video.end(), data.begin(), data.end());
  block_append_block(chunk, opcode(video_data, 3, video));
  block_append_block(chunk, opcode(show_frame, 1, {0, 0, 0, static_cast<std::uint8_t>(frame_number == 1), 0, 0}));
  block_append_block(chunk, opcode(end_of_chunk, 0, {}));
  file.block_write(chunk);
}

// Picks, fills and returns the candidate for one block of one frame.
TBlockCandidate make_candidate(int kind, int block, TFrameViews& views, std::mt19937& rng) {
  const int offset = views.offset_of(block);
  auto colours = [&](int n) { return random_colours(rng, n); };
  TBlockCandidate c;
  // The kinds are this test's own numbering, not the codes. Their order matters: 0 to 11 need no
  // earlier picture, 12 and 13 read the previous one, 14 the one two back, so the caller can hold
  // kinds back by a smaller modulus.
  switch (kind) {
    case 0: c.code = code_raw; break;
    case 1:
      c.code = code_solid;
      c.colour = static_cast<std::uint8_t>(rng());
      break;
    case 2:
      c.code = code_quad_solid;
      for (int q = 0; q < 4; ++q) c.colours[static_cast<std::size_t>(q)] = static_cast<std::uint8_t>(rng());
      break;
    case 3: c = two_colour_from(random_block(rng, colours(2), false), false); break;
    case 4: c = two_colour_from(random_block(rng, colours(2), true), true); break;
    case 5: c = four_colour_from(random_block(rng, colours(3 + (rng() & 1)), false), false); break;
    case 6: c = four_colour_from(random_block(rng, colours(4), true), true); break;
    case 7: c = four_colour_from(random_block(rng, colours(3), true), true); break;
    case 8: c = quad_two_from(random_block(rng, colours(2), false)); break;
    case 9: c = quad_four_from(random_block(rng, colours(4), false)); break;
    case 10: c.code = code_half_res; break;
    case 11:
      c.code = code_checker;
      c.samples = {static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng())};
      break;
    case 12: c.code = code_previous_copy; break;
    case 13:
      // Displacements all over the range, including those that cross the
      // left or right edge onto the neighbouring row.
      c.code = code_motion_copy;
      // Draws again until the source block starts inside the picture. For block 0, dx = -1 with dy
      // = 0 gives o = -1 and is refused. dx = dy = 0 is acceptable for each block, so a valid draw
      // exists.
      for (;;) {
        const int dx = static_cast<int>(rng() % 16) - 8;
        const int dy = static_cast<int>(rng() % 16) - 8;
        const int o = offset + dy * views.stride() + dx;
        if (o < 0 || o > views.grid.last_block_offset) continue;
        c.dx = static_cast<std::int8_t>(dx);
        c.dy = static_cast<std::int8_t>(dy);
        c.offset = o;
        break;
      }
      break;
    default: c.code = code_two_back_copy; break;
  }
  // Set after the switch because cases 3 to 9 replace the whole candidate and would wipe out a
  // value set earlier.
  c.block = block;
  return c;
}

}  // namespace

TEST(CandidatesInFfmpeg, DecodedFramesEqualTheViews) {
  test_support::TempDir dir;
  const std::string movie = dir.file("codes.mve");
  TFrameViews views;
  views.setup(movie_width, movie_height);
  const TBlockGrid& grid = views.grid;
  std::mt19937 rng(2026);
  std::vector<std::vector<std::uint8_t>> drawn;
  std::vector<int> kinds_used(15, 0);
  {
    TMveFile file;
    file.create(movie);
    file.write_file_header();
    write_video_setup(file, grid.block_cols, grid.block_rows);
    constexpr int frames = 5;
    for (int frame = 1; frame <= frames; ++frame) {
      // Rotating comes before drawing, so that the picture finished in the last pass takes the
      // role of the previous view and copies refer to it.
      views.rotate_views(false);
      // The frame "as mapped": what raw blocks send. The half-resolution view
      // is uniform on every 2x2 cell.
      for (int i = 0; i < grid.view_bytes(); ++i) views.current_view[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng());
      for (int y = 0; y < movie_height; y += 2)
        for (int x = 0; x < movie_width; x += 2) {
          const auto c = static_cast<std::uint8_t>(rng());
          for (int k = 0; k < 4; ++k) views.half_res_view[static_cast<std::size_t>((y + k / 2) * movie_width + x + k % 2)] = c;
        }
      const int kinds = frame == 1 ? 12 : (frame == 2 ? 14 : 15);  // no copies before there is something to copy
      std::vector<TBlockCandidate> chosen;
      for (int n = 0; n < grid.block_count; ++n) {
        // From frame 3 on the modulus is 15, which has no factor in common with 7, so 240 blocks
        // give each kind 16 times. In frame 3 blocks 0, 1 and 2 get kinds 3, 10 and 2.
        const int kind = static_cast<int>((n * 7 + frame) % kinds);
        ++kinds_used[static_cast<std::size_t>(kind)];
        chosen.push_back(make_candidate(kind, n, views, rng));
      }
      TBytes map, data;
      std::uint8_t pending = 0;
      // Payloads are emitted while current_view still holds the frame as mapped, which raw blocks
      // send; only afterwards does apply turn that view into the player's picture.
      for (int n = 0; n < grid.block_count; ++n) {
        const TBlockCandidate& c = chosen[static_cast<std::size_t>(n)];
        const std::size_t before = data.size();
        emit_candidate(c, views, data);
        // The stream stores no length for a block's payload, so a player finds the next one by the
        // code and colours alone. One wrong size would shift the data of the blocks after it.
        ASSERT_EQ(data.size() - before, payload_size(c));
        // An even block goes into the low nibble and the odd one after it into the high nibble:
        // 0xB then 0x7 gives 0x7B.
        if (n % 2 == 0)
          pending = c.code;
        else
          map.push_back(static_cast<std::uint8_t>(pending | c.code << 4));
      }
      for (const TBlockCandidate& c : chosen) apply_candidate(c, views);
      drawn.emplace_back(views.current_view.get(), views.current_view.get() + grid.view_bytes());
      write_frame(file, frame, grid.block_cols, grid.block_rows, map, data);
    }
    file.write_stream_end();
    file.write_file_end();
    file.close();
  }
  // A zero would mean that a kind had dropped out of the movie and the comparison below no longer
  // covered it.
  for (std::size_t k = 0; k < kinds_used.size(); ++k) EXPECT_GT(kinds_used[k], 0) << "kind " << k;

  EXPECT_EQ(test_support::decode_warnings(movie), "");
  std::string error;
  const auto frames = test_support::decode_frames(movie, "pal8", &error);
  ASSERT_EQ(frames.size(), drawn.size()) << error;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    int differences = 0, first = -1;
    for (int i = 0; i < grid.view_bytes(); ++i)
      if (frames[f][static_cast<std::size_t>(i)] != drawn[f][static_cast<std::size_t>(i)]) {
        if (first < 0) first = i;
        ++differences;
      }
    // Turns the first wrong pixel into a block number: 2570 is row 8, column 10, so 1 * 40 + 1 =
    // block 41.
    EXPECT_EQ(differences, 0) << "frame " << f + 1 << ", first at block "
                              << (first < 0 ? -1 : (first / movie_width / 8) * grid.block_cols + (first % movie_width) / 8);
  }
}
