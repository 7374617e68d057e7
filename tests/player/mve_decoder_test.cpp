// The player's decoding, checked against pictures worked out by hand: the
// block codes and variants where FFmpeg cannot serve as the reference (codes
// 0x2 and 0x6, edge-crossing motion, split frames), the layouts of every
// variant, DPCM wrap-around, and the errors for broken movies.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "audio_decoder.h"
#include "movie_decoder.h"
#include "mve_reader.h"
#include "test_mve_writer.h"
#include "video_decoder8.h"

namespace {

using mvetest::Bytes;

// A decoder of cols x rows blocks that is fed frames as (code, payload) lists.
class Pictures {
 public:
  Pictures(int cols, int rows) : cols_(cols), rows_(rows) { decoder_.allocate(cols, rows); }
  // Decodes one frame (flags 1) or continuation piece (flags 0).
  void frame(const mvetest::TFrameBlocks& blocks, int flags = 1) {
    const Bytes map = blocks.map();
    decoder_.set_map(map.data(), map.size());
    const mvetest::TOp op = mvetest::op_video_data(1, cols_, rows_, flags, blocks.data);
    decoder_.decode(op.payload.data(), op.payload.size());
  }
  // Every block the same code and payload, except block `special`.
  void uniform(int code, const Bytes& payload, int special = -1, int special_code = 0, const Bytes& special_payload = {},
               int flags = 1) {
    mvetest::TFrameBlocks b;
    for (int i = 0; i < cols_ * rows_; ++i) {
      if (i == special) b.add(special_code, special_payload);
      else b.add(code, payload);
    }
    frame(b, flags);
  }
  // Each block raw with pixel (x, y) = value(x, y) of the whole picture.
  void raw(const std::function<int(int, int)>& value) {
    mvetest::TFrameBlocks b;
    for (int by = 0; by < rows_; ++by)
      for (int bx = 0; bx < cols_; ++bx) {
        Bytes p;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) p.push_back(static_cast<std::uint8_t>(value(bx * 8 + x, by * 8 + y)));
        b.add(0xB, p);
      }
    frame(b);
  }
  int at(int x, int y) const { return decoder_.picture()[y * decoder_.width() + x]; }
  // The 8x8 block at block (bx, by), rows joined.
  Bytes block(int bx, int by) const {
    Bytes out;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) out.push_back(static_cast<std::uint8_t>(at(bx * 8 + x, by * 8 + y)));
    return out;
  }
  mve::TVideoDecoder8& decoder() { return decoder_; }

 private:
  int cols_, rows_;
  mve::TVideoDecoder8 decoder_;
};

// One block decoded from a payload, as 64 values in raster order.
Bytes one_block(int code, const Bytes& payload) {
  Pictures p(1, 1);
  mvetest::TFrameBlocks b;
  b.add(code, payload);
  p.frame(b);
  return p.block(0, 0);
}

// A block drawn from a description: one character per pixel, '0'..'9' and 'a'..'f' as colours.
Bytes drawn(const char* rows) {
  Bytes out;
  for (const char* c = rows; *c; ++c) {
    if (*c == ' ') continue;
    out.push_back(static_cast<std::uint8_t>(*c <= '9' ? *c - '0' : *c - 'a' + 10));
  }
  return out;
}

struct TPatternCase {
  const char* name;
  int code;
  Bytes payload;
  const char* picture;
};

// Test names show the case, not its bytes.
void PrintTo(const TPatternCase& c, std::ostream* os) { *os << c.name; }

class BlockPatterns : public ::testing::TestWithParam<TPatternCase> {};

TEST_P(BlockPatterns, DrawTheirPixels) {
  const TPatternCase& c = GetParam();
  EXPECT_EQ(one_block(c.code, c.payload), drawn(c.picture));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, BlockPatterns,
    ::testing::Values(
        // Two colours (3, 7), pixel pattern: only pixel (0, 0) has the second colour.
        TPatternCase{"two_colour_pixels", 0x7, {3, 7, 1, 0, 0, 0, 0, 0, 0, 0x80},
                     "73333333 33333333 33333333 33333333 33333333 33333333 33333333 33333337"},
        // P0 > P1: 2x2 cells; a clear bit shows P0 (7) on cell (0, 0), set bits P1 (3).
        TPatternCase{"two_colour_cells", 0x7, {7, 3, 0xFE, 0xFF},
                     "77333333 77333333 33333333 33333333 33333333 33333333 33333333 33333333"},
        // Quadrants in the order top-left, bottom-left, top-right, bottom-right.
        TPatternCase{"quadrant_two_colour", 0x8, {1, 2, 0x01, 0x00, 3, 4, 0x00, 0x80, 5, 6, 0xFF, 0xFF, 7, 8, 0, 0},
                     "21116666 11116666 11116666 11116666 33337777 33337777 33337777 33347777"},
        // P0 > P1, P2 <= P3: left half (P0 5, P1 2) and right half (P2 1, P3 9), 32 bits each.
        TPatternCase{"left_right_two_colour", 0x8, {5, 2, 0x0F, 0, 0, 0, 1, 9, 0, 0, 0, 0x80},
                     "22221111 55551111 55551111 55551111 55551111 55551111 55551111 55551119"},
        // P0 > P1, P2 > P3: top half and bottom half, 8 pixels a row.
        TPatternCase{"top_bottom_two_colour", 0x8, {5, 2, 0x01, 0, 0, 0x80, 9, 1, 0xFF, 0, 0, 0},
                     "25555555 55555555 55555555 55555552 11111111 99999999 99999999 99999999"},
        // Four colours, 2 bits a pixel: row 0 is 0 1 2 3 3 2 1 0.
        TPatternCase{"four_colour_pixels", 0x9, {1, 2, 3, 4, 0xE4, 0x1B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                     "12344321 11111111 11111111 11111111 11111111 11111111 11111111 11111111"},
        // P0 <= P1, P2 > P3: 2x2 cells, one byte per cell row.
        TPatternCase{"four_colour_cells", 0x9, {1, 2, 4, 3, 0xE4, 0, 0, 0xFF},
                     "11224433 11224433 11111111 11111111 11111111 11111111 33333333 33333333"},
        // P0 > P1, P2 <= P3: cells of two pixels side by side, one byte per row.
        TPatternCase{"four_colour_wide_cells", 0x9, {2, 1, 3, 4, 0xE4, 0, 0, 0, 0, 0, 0, 0x1B},
                     "22113344 22222222 22222222 22222222 22222222 22222222 22222222 44331122"},
        // P0 > P1, P2 > P3: cells of two pixels one above the other, 16 bits per pair of rows.
        TPatternCase{"four_colour_tall_cells", 0x9, {2, 1, 4, 3, 0xE4, 0x1B, 0, 0, 0, 0, 0, 0},
                     "21433412 21433412 22222222 22222222 22222222 22222222 22222222 22222222"},
        // Quadrants of four colours, top-left, bottom-left, top-right, bottom-right.
        TPatternCase{"quadrant_four_colour", 0xA,
                     {1, 2, 3, 4, 0xE4, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0xC0, 9, 9, 9, 9, 0, 0, 0, 0,
                      0xA, 0xB, 0xC, 0xD, 0xFF, 0xFF, 0xFF, 0xFF},
                     "12349999 11119999 11119999 11119999 5555dddd 5555dddd 5555dddd 5558dddd"},
        // P0 > P1, P4 <= P5: left and right halves of four colours.
        TPatternCase{"left_right_four_colour", 0xA,
                     {2, 1, 3, 4, 0xE4, 0, 0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0xC0},
                     "21345555 22225555 22225555 22225555 22225555 22225555 22225555 22225558"},
        // P0 > P1, P4 > P5: top and bottom halves of four colours.
        TPatternCase{"top_bottom_four_colour", 0xA,
                     {2, 1, 3, 4, 0xE4, 0xE4, 0, 0, 0, 0, 0, 0, 6, 5, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0xC0},
                     "21342134 22222222 22222222 22222222 66666666 66666666 66666666 66666668"},
        TPatternCase{"half_resolution", 0xC, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0},
                     "11223344 11223344 55667788 55667788 99aabbcc 99aabbcc ddeeff00 ddeeff00"},
        // Quadrant colours top-left, top-right, bottom-left, bottom-right.
        TPatternCase{"quadrant_solid", 0xD, {1, 2, 3, 4},
                     "11112222 11112222 11112222 11112222 33334444 33334444 33334444 33334444"},
        TPatternCase{"solid", 0xE, {9},
                     "99999999 99999999 99999999 99999999 99999999 99999999 99999999 99999999"},
        TPatternCase{"checkerboard", 0xF, {5, 9},
                     "59595959 95959595 59595959 95959595 59595959 95959595 59595959 95959595"}),
    [](const ::testing::TestParamInfo<TPatternCase>& info) { return std::string(info.param.name); });

int ramp(int x, int y) { return (x * 7 + y * 29 + 1) & 0xFF; }

// The player draws each frame over the frame before the previous one; code
// 0x1 keeps that picture, code 0x0 takes the previous frame.
TEST(PlayerPictures, CodesZeroAndOneChooseBetweenTheTwoPictures) {
  Pictures p(2, 2);
  p.uniform(0xE, {10});  // frame 1
  p.uniform(0xE, {20});  // frame 2
  mvetest::TFrameBlocks b;
  b.add(0x0);
  b.add(0x1);
  b.add(0x1);
  b.add(0x0);
  p.frame(b);  // frame 3
  EXPECT_EQ(p.at(0, 0), 20);
  EXPECT_EQ(p.at(8, 0), 10);
  EXPECT_EQ(p.at(0, 8), 10);
  EXPECT_EQ(p.at(15, 15), 20);
}

// Code 0x2 copies from the picture being drawn, to the right of or below the
// block: where this frame has not drawn yet, that is the frame two back.
TEST(PlayerPictures, CodeTwoCopiesFromThisPictureAheadOfTheBlock) {
  Pictures p(4, 4);
  p.raw(ramp);           // frame 1
  p.uniform(0xE, {0});   // frame 2
  mvetest::TFrameBlocks b;
  b.add(0x2, {0});  // block (0, 0): dx 8, dy 0
  b.add(0x2, {static_cast<std::uint8_t>(56 + 29 * 1 + 14)});  // block (1, 0): dx 0, dy 9
  b.add(0xE, {200});                                          // block (2, 0)
  b.add(0x2, {static_cast<std::uint8_t>(56 + 8)});            // block (3, 0): dx -6, dy 8
  for (int i = 4; i < 16; ++i) b.add(0x1);
  p.frame(b);  // frame 3: drawn over frame 1
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(p.at(x, y), ramp(8 + x, y));
      ASSERT_EQ(p.at(8 + x, y), ramp(8 + x, 9 + y));
      ASSERT_EQ(p.at(24 + x, y), ramp(24 - 6 + x, 8 + y));
    }
}

// Code 0x3 is code 0x2 mirrored: above and to the left, in what this frame drew.
TEST(PlayerPictures, CodeThreeCopiesFromThisPictureBehindTheBlock) {
  Pictures p(4, 4);
  p.raw(ramp);
  p.uniform(0xE, {0});
  mvetest::TFrameBlocks b;
  for (int i = 0; i < 4; ++i) b.add(0xB, Bytes(64, static_cast<std::uint8_t>(100 + i)));  // row 0 drawn anew
  b.add(0xE, {50});                                    // block (0, 1)
  b.add(0x3, {0});                                     // block (1, 1): dx -8, dy 0 -> block (0, 1) as drawn now
  b.add(0x3, {static_cast<std::uint8_t>(56 + 14)});    // block (2, 1): dx 0, dy -8 -> block (2, 0) as drawn now
  for (int i = 7; i < 16; ++i) b.add(0x1);
  p.frame(b);
  EXPECT_EQ(p.block(1, 1), Bytes(64, 50));
  EXPECT_EQ(p.block(2, 1), Bytes(64, 102));
}

// Codes 0x4 and 0x5 displace into the previous frame; the displacement is
// counted linearly, so crossing the left edge continues on the row above.
TEST(PlayerPictures, MotionFromThePreviousFrameCountsPixelsLinearly) {
  Pictures p(2, 2);
  p.raw(ramp);  // frame 1: becomes the previous frame
  mvetest::TFrameBlocks b;
  b.add(0xE, {0});
  b.add(0x5, {static_cast<std::uint8_t>(-3), static_cast<std::uint8_t>(2)});  // block (1, 0): dx -3, dy 2
  b.add(0x4, {static_cast<std::uint8_t>((-1 + 8) + 16 * (0 + 8))});           // block (0, 1): dx -1, dy 0
  b.add(0x4, {static_cast<std::uint8_t>((0 + 8) + 16 * (-8 + 8))});           // block (1, 1): dx 0, dy -8
  p.frame(b);
  const int width = 16;
  auto linear = [&](long offset) { return ramp(static_cast<int>(offset % width), static_cast<int>(offset / width)); };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      ASSERT_EQ(p.at(8 + x, y), ramp(5 + x, 2 + y));
      ASSERT_EQ(p.at(x, 8 + y), linear((8 + y) * width - 1 + x)) << x << "," << y;
      ASSERT_EQ(p.at(8 + x, 8 + y), ramp(8 + x, y));
    }
}

TEST(PlayerPictures, CodeSixAndVectorsOutsideThePictureLeaveTheBlock) {
  Pictures p(2, 1);
  p.uniform(0xE, {7});
  p.uniform(0xE, {8});
  mvetest::TFrameBlocks b;
  b.add(0x6);
  b.add(0x5, {0, static_cast<std::uint8_t>(-1)});  // one row above the picture
  p.frame(b);
  EXPECT_EQ(p.block(0, 0), Bytes(64, 7));
  EXPECT_EQ(p.block(1, 0), Bytes(64, 7));
  EXPECT_EQ(p.decoder().code6_blocks(), 1);
  EXPECT_EQ(p.decoder().bad_vectors(), 1);
}

// A frame sent in two pieces: the second piece (flags 0) draws into the same
// picture, its code 0x1 keeps what the first piece drew, and code 0x0 still
// reads the previous frame.
TEST(PlayerPictures, ContinuationPieceDrawsIntoTheSamePicture) {
  Pictures p(2, 2);
  p.uniform(0xE, {1});  // frame 1
  mvetest::TFrameBlocks first;
  first.add(0xE, {50});
  first.add(0xE, {51});
  first.add(0x1);
  first.add(0x1);
  p.frame(first, 1);
  mvetest::TFrameBlocks second;
  second.add(0x1);
  second.add(0x1);
  second.add(0xE, {52});
  second.add(0x0);
  p.frame(second, 0);
  EXPECT_EQ(p.at(0, 0), 50);
  EXPECT_EQ(p.at(8, 0), 51);
  EXPECT_EQ(p.at(0, 8), 52);
  EXPECT_EQ(p.at(8, 8), 1);
}

TEST(PlayerSound, DpcmDecodesAndWrapsLikeThePlayer) {
  mve::TSoundFormat mono;
  mono.bits = 16;
  mono.compressed = true;
  std::vector<std::uint8_t> pcm;
  // Samples 0, 0, 1, -1: the first raw, then codes 0, 1, 0xFE.
  const mvetest::TOp plain = mvetest::op_audio_samples(0, 1, 8, {0x00, 0x00, 0x00, 0x01, 0xFE});
  ASSERT_TRUE(mve::decode_audio_samples(mono, plain.payload.data(), plain.payload.size(), pcm));
  EXPECT_EQ(pcm, (Bytes{0, 0, 0, 0, 1, 0, 0xFF, 0xFF}));
  // Predictor 32000 plus the delta 5208 (code 98) wraps to -28328.
  pcm.clear();
  const mvetest::TOp wrap = mvetest::op_audio_samples(0, 1, 4, {0x00, 0x7D, 98});
  ASSERT_TRUE(mve::decode_audio_samples(mono, wrap.payload.data(), wrap.payload.size(), pcm));
  ASSERT_EQ(pcm.size(), 4u);
  EXPECT_EQ(static_cast<std::int16_t>(pcm[2] | pcm[3] << 8), -28328);
  // Stereo: two raw first samples, then codes alternate left, right.
  mve::TSoundFormat stereo = mono;
  stereo.channels = 2;
  pcm.clear();
  const mvetest::TOp two = mvetest::op_audio_samples(0, 1, 8, {100, 0, 0x9C, 0xFF, 0x2C, 0xD4});
  ASSERT_TRUE(mve::decode_audio_samples(stereo, two.payload.data(), two.payload.size(), pcm));
  EXPECT_EQ(pcm, (Bytes{100, 0, 0x9C, 0xFF, 147, 0, 0x6D, 0xFF}));  // 100, -100, 147, -147
  // Another stream's sound is not the player's.
  pcm.clear();
  const mvetest::TOp other = mvetest::op_audio_samples(0, 2, 4, {0, 0, 1});
  EXPECT_FALSE(mve::decode_audio_samples(mono, other.payload.data(), other.payload.size(), pcm));
  EXPECT_TRUE(pcm.empty());
}

// Broken movies: each is a good movie with one fault, and each gives an
// error naming the fault, never a crash or a read outside the input.
struct TBrokenCase {
  const char* name;
  std::function<Bytes()> make;
  const char* message;
};

// Test names show the case, not its bytes.
void PrintTo(const TBrokenCase& c, std::ostream* os) { *os << c.name; }

Bytes good_head(mvetest::TMovie& m, int cols = 2, int rows = 2) {
  m.chunk(2, {mvetest::op_video_mode(), mvetest::op_surface_alloc(cols, rows), mvetest::op_set_palette(0, 1, {1, 2, 3})});
  return {};
}

Bytes frame_movie(const Bytes& map, const Bytes& data, std::vector<mvetest::TOp> before = {}) {
  mvetest::TMovie m;
  good_head(m);
  before.push_back(mvetest::op_decoding_map(map));
  before.push_back(mvetest::op_video_data(1, 2, 2, 1, data));
  before.push_back(mvetest::op_show_frame());
  m.chunk(3, before);
  m.closing();
  return m.bytes();
}

class BrokenMovies : public ::testing::TestWithParam<TBrokenCase> {};

struct TCounting : mve::TMovieEvents {
  int shown = 0;
  void on_show_frame() override { ++shown; }
};

TEST_P(BrokenMovies, StopWithAClearError) {
  const Bytes movie = GetParam().make();
  TCounting events;
  try {
    mve::decode_movie(movie.data(), movie.size(), events);
    FAIL() << "no error";
  } catch (const mve::TMveError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenMovies,
    ::testing::Values(
        TBrokenCase{"not_mve", [] { return Bytes(40, 'x'); }, "not an Interplay MVE file"},
        TBrokenCase{"cut_in_chunk",
                    [] {
                      Bytes b = frame_movie({0xEE, 0xEE}, {1, 2, 3, 4});
                      b.resize(b.size() - 20);
                      return b;
                    },
                    "truncated chunk"},
        TBrokenCase{"cut_in_chunk_header",
                    [] {
                      Bytes b = frame_movie({0xEE, 0xEE}, {1, 2, 3, 4});
                      b.resize(b.size() - 2);
                      return b;
                    },
                    "truncated chunk header"},
        TBrokenCase{"no_end_of_stream",
                    [] {
                      mvetest::TMovie m;
                      good_head(m);
                      return m.bytes();
                    },
                    "without its end of stream"},
        TBrokenCase{"opcode_past_chunk",
                    [] {
                      mvetest::TMovie m;
                      m.raw({8, 0, 2, 0, 0x40, 0, 0x0C, 0, 1, 2, 3, 4});
                      m.closing();
                      return m.bytes();
                    },
                    "runs past the end of its chunk"},
        TBrokenCase{"short_map", [] { return frame_movie({0xEE}, {1, 2, 3, 4}); }, "decoding map too short"},
        TBrokenCase{"short_block_data", [] { return frame_movie({0xEE, 0xBE}, {1, 2, 3}); }, "block data is too short"},
        TBrokenCase{"short_video_header", [] {
                      mvetest::TMovie m;
                      good_head(m);
                      m.chunk(3, {mvetest::op_decoding_map({0xEE, 0xEE}), mvetest::TOp{0x11, 3, {1, 2, 3}}});
                      m.closing();
                      return m.bytes();
                    },
                    "video data header is too short"},
        TBrokenCase{"palette_past_256",
                    [] { return frame_movie({0xEE, 0xEE}, {1, 2, 3, 4}, {mvetest::op_set_palette(250, 10, Bytes(30, 1))}); },
                    "256-entry palette"},
        TBrokenCase{"short_palette",
                    [] { return frame_movie({0xEE, 0xEE}, {1, 2, 3, 4}, {mvetest::op_set_palette(0, 10, Bytes(29, 1))}); },
                    "set_palette is too short"},
        TBrokenCase{"video_before_size",
                    [] {
                      mvetest::TMovie m;
                      m.chunk(3, {mvetest::op_decoding_map({0xEE, 0xEE})});
                      m.closing();
                      return m.bytes();
                    },
                    "before the picture size"},
        TBrokenCase{"depth_change",
                    [] {
                      mvetest::TMovie m;
                      m.chunk(2, {mvetest::op_surface_alloc(2, 2, 0), mvetest::op_surface_alloc(2, 2, 1)});
                      m.closing();
                      return m.bytes();
                    },
                    "changes the picture depth"},
        TBrokenCase{"true_colour_stream_outside",
                    [] {
                      mvetest::TMovie m;
                      m.chunk(2, {mvetest::op_surface_alloc(2, 1, 1)});
                      m.chunk(3, {mvetest::op_decoding_map({0x00}), mvetest::TOp{0x11, 3, {1, 0, 0, 0, 0, 0, 0, 0,
                                                                                          2, 0, 1, 0, 1, 0, 9, 0}}});
                      m.closing();
                      return m.bytes();
                    },
                    "displacement stream starts at 9"},
        TBrokenCase{"huge_picture",
                    [] {
                      mvetest::TMovie m;
                      m.chunk(2, {mvetest::op_surface_alloc(4000, 2)});
                      m.closing();
                      return m.bytes();
                    },
                    "unsupported picture size"},
        TBrokenCase{"zero_frame_time",
                    [] { return frame_movie({0xEE, 0xEE}, {1, 2, 3, 4}, {mvetest::op_set_delay(0, 8)}); },
                    "impossible frame time"},
        TBrokenCase{"short_sound",
                    [] {
                      mvetest::TMovie m;
                      good_head(m);
                      m.chunk(0, {mvetest::op_audio_alloc(1, 1, 16, true, 22050, 4000)});
                      m.chunk(1, {mvetest::op_audio_samples(0, 1, 200, {0, 0, 1, 2})});
                      m.closing();
                      return m.bytes();
                    },
                    "audio_samples is too short"},
        TBrokenCase{"impossible_rate",
                    [] {
                      mvetest::TMovie m;
                      m.chunk(0, {mvetest::op_audio_alloc(1, 1, 8, false, 5, 4000)});
                      m.closing();
                      return m.bytes();
                    },
                    "impossible sample rate"}),
    [](const ::testing::TestParamInfo<TBrokenCase>& info) { return std::string(info.param.name); });

// The packed palette: a mask byte for each group of 8 entries, then the
// colours of the entries whose bits are set; 6-bit values widened to 8 bits.
TEST(MovieDecoder, PackedPaletteSetsTheMarkedEntries) {
  TCounting events;
  mve::TMovieDecoder decoder(events);
  Bytes packed = {0x01, 63, 0, 32};  // group 0: entry 0
  packed.push_back(0x82);            // group 1: entries 9 and 15
  packed.insert(packed.end(), {1, 2, 3, 4, 5, 6});
  packed.insert(packed.end(), 30, 0);  // groups 2..31: none
  mve::TOpcode op;
  op.type = 0x0D;
  op.data = packed.data();
  op.length = packed.size();
  decoder.handle(op);
  const std::uint8_t* p = decoder.palette_rgb();
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 130);  // 32 << 2 | 32 >> 4
  EXPECT_EQ(p[27], 4);   // entry 9: 1 << 2
  EXPECT_EQ(p[45], 16);  // entry 15: 4 << 2
  EXPECT_EQ(p[3], 0);
  packed.resize(packed.size() - 1);  // one mask byte missing
  op.length = packed.size();
  EXPECT_THROW(decoder.handle(op), mve::TMveError);
}

// audio_alloc version 0 has a 16-bit buffer size and no compression: its
// 16-bit sound is stored as plain samples.
TEST(MovieDecoder, AudioAllocVersions) {
  const mvetest::TOp v0 = mvetest::op_audio_alloc(0, 2, 16, true, 22050, 4000);
  const mve::TSoundFormat f0 = mve::parse_audio_alloc(0, v0.payload.data(), v0.payload.size());
  EXPECT_EQ(f0.channels, 2);
  EXPECT_EQ(f0.bits, 16);
  EXPECT_FALSE(f0.compressed);
  EXPECT_EQ(f0.buffer_bytes, 4000u);
  const mvetest::TOp v1 = mvetest::op_audio_alloc(1, 1, 16, true, 44100, 123456);
  const mve::TSoundFormat f1 = mve::parse_audio_alloc(1, v1.payload.data(), v1.payload.size());
  EXPECT_EQ(f1.channels, 1);
  EXPECT_TRUE(f1.compressed);
  EXPECT_EQ(f1.rate, 44100);
  EXPECT_EQ(f1.buffer_bytes, 123456u);
}

// Opcodes this player has no use for, and chunks of unknown kinds, are
// skipped by their length.
TEST(MovieDecoder, SkipsUnknownOpcodesAndChunks) {
  mvetest::TMovie m;
  good_head(m);
  m.chunk(9, {mvetest::TOp{0x0E, 0, Bytes(300, 0xAB)}});
  m.chunk(3, {mvetest::TOp{0x13, 5, Bytes(17, 3)}, mvetest::op_decoding_map({0xEE, 0xEE}),
              mvetest::op_video_data(1, 2, 2, 1, {1, 2, 3, 4}), mvetest::TOp{0x15, 0, Bytes(33, 0)},
              mvetest::op_show_frame()});
  m.closing();
  const Bytes movie = m.bytes();
  TCounting events;
  mve::decode_movie(movie.data(), movie.size(), events);
  EXPECT_EQ(events.shown, 1);
}

}  // namespace
