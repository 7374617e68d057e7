// The 16-bit block codes and their colours: a table of synthetic blocks, one kind for every code
// and layout the encoder writes at this depth, written by the frame chunks of
// a -hicolor movie and decoded by FFmpeg's decoder and by tovel's: every
// decoded frame must equal the pictures the encoder drew.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "colours/colour15_reduction.h"
#include "blocks/hicolor_blocks.h"
#include "blocks/hicolor_fitting.h"
#include "mve/movie_chunks.h"
#include "movie_decoder.h"
#include "mve/mve_writer.h"
#include "test_support.h"

namespace {

// A width whose 16-bit rows FFmpeg keeps without padding (640 bytes).
constexpr int movie_width = 320;
// Both sides are multiples of 8, so 8x8 blocks tile the picture without a remainder: 40 x 6 = 240
// blocks a frame.
constexpr int movie_height = 48;

// One row of the table below. The code alone does not name a kind, since 0x7 and 0x9 come in two
// layouts; first_frame counts from 1.
struct TKind {
  const char* name;
  std::uint8_t code;
  THicolorLayout layout;
  int first_frame;  // copies need earlier frames
};

// At least one row must have first_frame 1, or the search for a usable kind in the first frame
// would not end.
const TKind kinds[] = {
    {"raw", 0xB, THicolorLayout::pixels, 1},
    {"solid", 0xE, THicolorLayout::pixels, 1},
    {"quadrant solid", 0xD, THicolorLayout::pixels, 1},
    {"2x2 cells", 0xC, THicolorLayout::pixels, 1},
    {"two colours, pixels", 0x7, THicolorLayout::pixels, 1},
    {"two colours, 2x2 cells", 0x7, THicolorLayout::cells, 1},
    {"four colours, pixels", 0x9, THicolorLayout::pixels, 1},
    {"four colours, 2x2 cells", 0x9, THicolorLayout::cells, 1},
    {"quadrant two colours", 0x8, THicolorLayout::pixels, 1},
    {"quadrant four colours", 0xA, THicolorLayout::pixels, 1},
    {"previous copy", 0x0, THicolorLayout::pixels, 2},
    {"motion copy", 0x4, THicolorLayout::pixels, 2},
    {"two-back copy", 0x1, THicolorLayout::pixels, 3},
};
constexpr int kind_count = static_cast<int>(std::size(kinds));

// Fills colours, pixels and map at random whatever the code, so fields a code does not use hold
// noise too. Colours stay within 15 bits, which leaves the top bit free for the layout flag. The
// offset is that of the block's first pixel in the picture and matters just for the motion copy.
THicolorBlock make_block(const TKind& kind, int offset, std::mt19937& rng) {
  THicolorBlock b;
  b.code = kind.code;
  b.layout = kind.layout;
  for (auto& c : b.colours) c = static_cast<TColour15>(rng() & 0x7FFF);
  for (auto& p : b.pixels) p = static_cast<TColour15>(rng() & 0x7FFF);
  const int values = (kind.code == 0x9 || kind.code == 0xA) ? 4 : 2;
  for (int p = 0; p < 64; ++p) b.map[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(rng() % values);
  // Gives the four pixels of a 2x2 cell the value of its top left one: p = 27 (row 3, column 3)
  // takes the value at 16 + 2 = 18 (row 2, column 2). Working in place is fine, as a top left
  // pixel maps to itself.
  if (kind.layout == THicolorLayout::cells)
    for (int p = 0; p < 64; ++p) b.map[static_cast<std::size_t>(p)] = b.map[static_cast<std::size_t>(16 * (p / 16) + 2 * ((p % 8) / 2))];
  if (kind.code == 0x4) {
    // Displacements over the whole reach, those across a row end included,
    // as long as the source lies inside the picture.
    for (;;) {
      const int dx = static_cast<int>(rng() % 16) - 8;
      const int dy = static_cast<int>(rng() % 16) - 8;
      const int o = offset + dy * movie_width + dx;
      // The last pixel read is o + 7 * 320 + 7, so o may be at most 13112, which is also the
      // offset of the last block. A zero displacement therefore passes for every block and the
      // loop can end. With offset 0, dx = -1 and dy = 1, o is 319: the source starts at the end of
      // row 0 and goes on in row 1.
      if (o < 0 || o + 7 * movie_width + 8 > movie_width * movie_height) continue;
      b.dx = static_cast<std::int8_t>(dx);
      b.dy = static_cast<std::int8_t>(dy);
      break;
    }
  }
  return b;
}

// Keeps a copy of the picture at each show event, so the frames can be compared once decoding is
// over. The decoder is built from this object, so its pointer can be set only afterwards, and must
// be before the first opcode is handled.
struct TPictures : mve::TMovieEvents {
  const mve::TMovieDecoder* decoder = nullptr;
  std::vector<std::vector<std::uint16_t>> shown;
  void on_show_frame() override {
    const auto& v = decoder->video16();
    shown.emplace_back(v.picture(), v.picture() + v.width() * v.height());
  }
};

}  // namespace

TEST(HicolorBlocks, PayloadSizesAreWhatThePlayerReads) {
  const std::pair<std::uint8_t, THicolorLayout> layouts[] = {
      {0x7, THicolorLayout::pixels}, {0x7, THicolorLayout::cells}, {0x9, THicolorLayout::pixels},
      {0x9, THicolorLayout::cells},  {0x8, THicolorLayout::pixels}, {0xA, THicolorLayout::pixels},
      {0xB, THicolorLayout::pixels}, {0xC, THicolorLayout::pixels}, {0xD, THicolorLayout::pixels},
      {0xE, THicolorLayout::pixels}, {0x4, THicolorLayout::pixels}, {0x0, THicolorLayout::pixels}};
  // Matched to layouts by index. Two colours take 4 bytes plus a bit a pixel, 4 + 8 = 12, or a bit
  // a cell, 4 + 2 = 6; four colours take 8 + 16 = 24 or 8 + 4 = 12.
  const int sizes[] = {12, 6, 24, 12, 24, 48, 128, 32, 8, 2, 1, 0};
  for (std::size_t i = 0; i < std::size(layouts); ++i) {
    THicolorBlock b;
    b.code = layouts[i].first;
    b.layout = layouts[i].second;
    TBytes out;
    emit_hicolor_block(b, out);
    EXPECT_EQ(static_cast<int>(out.size()), sizes[i]) << "code " << int(b.code);
    EXPECT_EQ(hicolor_payload_size(b), sizes[i]) << "code " << int(b.code);
  }
  // For these codes the size must throw: a returned 0 would look like the empty payload of a copy.
  for (std::uint8_t code : {0x2, 0x3, 0x5, 0x6, 0xF}) {
    THicolorBlock b;
    b.code = code;
    EXPECT_THROW(hicolor_payload_size(b), std::out_of_range) << int(code);
  }
}

TEST(HicolorBlocks, LayoutFlagsSitInTheTopBitOfTheFirstColourOfThePair) {
  THicolorBlock b;
  b.code = 0x7;
  b.colours[0] = 0x7FFF;
  b.colours[1] = 0x0001;
  b.layout = THicolorLayout::cells;
  TBytes out;
  emit_hicolor_block(b, out);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0xFF);  // top bit set: 2x2 cells
  // The second colour, 0x0001, is stored low byte first as 01 00, so a zero here shows that the
  // flag is not put on it.
  EXPECT_EQ(out[3], 0x00);
  b.layout = THicolorLayout::pixels;
  // The emitter appends, so without this the checks would read the earlier block's bytes again.
  out.clear();
  emit_hicolor_block(b, out);
  EXPECT_EQ(out[1], 0x7F);
  b.code = 0x9;
  b.layout = THicolorLayout::cells;
  out.clear();
  emit_hicolor_block(b, out);
  EXPECT_EQ(out[1] & 0x80, 0);     // P0: the pixel patterns' side
  EXPECT_EQ(out[5] & 0x80, 0x80);  // P2: 2x2 cells
}

TEST(HicolorBlocks, BlockDataStartsWithTheDisplacementStreamsOffset) {
  // The offset is 16-bit, low byte first, and counts its own two bytes: 2 + 3 payload bytes = 5,
  // where 0x88 stands.
  const TBytes data = hicolor_block_data({1, 2, 3}, {0x88, 0x97});
  EXPECT_EQ(data, (TBytes{5, 0, 1, 2, 3, 0x88, 0x97}));
  EXPECT_EQ(hicolor_block_data({}, {}), (TBytes{2, 0}));
  // 65534 payload bytes + 2 = 65536, one more than a 16-bit offset can hold.
  EXPECT_THROW(hicolor_block_data(TBytes(0xFFFE, 0), {}), std::length_error);
}

// Each block is built once, then both written to the movie and drawn into the views, so the drawn
// pictures are the reference for the two decoders.
TEST(HicolorBlocks, EveryCodeDecodesInFfmpegAndTovelAsDrawn) {
  test_support::TempDir dir;
  const std::string movie = dir.file("codes16.mve");
  TRunSettings settings;
  settings.hicolor = true;
  TRunDecisions decisions;
  TMovieInfo info;
  info.padded_width = movie_width;
  info.padded_height = movie_height;
  info.frames_per_second = 15.0;
  TFrameCounters counters;
  TPalette6 palette6{};
  TMovieChunks chunks(TMovieChunksContext{settings, decisions, info, counters, palette6, nullptr});
  THicolorViews views;
  views.setup(movie_width, movie_height);
  // A fixed seed, and a generator whose sequence the standard defines, give the same blocks on
  // every run.
  std::mt19937 rng(1630);
  std::vector<std::vector<TColour15>> drawn;
  std::vector<int> used(kind_count, 0);
  constexpr int frames = 6;
  const int cols = movie_width / 8;
  const int blocks = cols * (movie_height / 8);
  {
    TMveFile file;
    file.create(movie);
    file.write_file_header();
    chunks.write_video_setup(file);
    for (int frame = 1; frame <= frames; ++frame) {
      // The views step on before a frame is drawn, so its copy blocks can refer to earlier
      // pictures; the first frame has none.
      if (frame > 1) views.rotate();
      counters.frame_number = frame;
      TCodedFrame coded;
      for (int n = 0; n < blocks; ++n) {
        // 5 and 13 share no factor, so 13 blocks in a row start from 13 different kinds, and the
        // frame term shifts the pattern: block 0 starts from kind 3, 6, then 9. A kind not yet
        // usable gives way to the next, wrapping round: in frame 1, kind 12 becomes kind 0.
        int k = (n * 5 + frame * 3) % kind_count;
        while (kinds[k].first_frame > frame) k = (k + 1) % kind_count;
        ++used[static_cast<std::size_t>(k)];
        // Block 41 is row 1, column 1: 8 * 320 + 8 = 2568.
        const int offset = (n / cols) * 8 * movie_width + (n % cols) * 8;
        const THicolorBlock b = make_block(kinds[k], offset, rng);
        emit_hicolor_block(b, coded.payloads);
        coded.add_block(b.code);
        draw_hicolor_block(b, views, offset);
      }
      // Stores a copy, as the views are drawn over in later frames.
      drawn.push_back(views.current);
      chunks.write_frame(file, coded);
    }
    file.write_stream_end();
    file.write_file_end();
    file.close();
  }
  // Fails if a change to the table, the picture size or the frame count leaves a kind untested.
  for (int k = 0; k < kind_count; ++k) EXPECT_GT(used[static_cast<std::size_t>(k)], 0) << kinds[k].name;

  EXPECT_EQ(test_support::decode_warnings(movie), "");
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=pix_fmt", "-of", "csv=p=0", movie});
  EXPECT_EQ(probe.out, "rgb555le\n");
  std::string error;
  const auto decoded = test_support::decode_frames(movie, "rgb555le", &error);
  // Stops the test here on a mismatch, since the comparison below indexes the decoded frames by
  // the drawn ones.
  ASSERT_EQ(decoded.size(), drawn.size()) << error;

  const std::vector<std::uint8_t> bytes = test_support::read_file(movie);
  TPictures pictures;
  mve::TMovieDecoder decoder(pictures);
  pictures.decoder = &decoder;
  for (const mve::TChunk& chunk : mve::split_chunks(bytes.data(), bytes.size()))
    for (const mve::TOpcode& op : mve::split_opcodes(chunk)) decoder.handle(op);
  ASSERT_TRUE(decoder.true_colour());
  ASSERT_EQ(pictures.shown.size(), drawn.size());

  for (std::size_t f = 0; f < drawn.size(); ++f) {
    // Differences are counted and reported once a frame, as a check a pixel could print 15360
    // failures.
    int ffmpeg_differences = 0, tovel_differences = 0, first = -1;
    for (std::size_t i = 0; i < drawn[f].size(); ++i) {
      // Joins two bytes, low one first, and drops the top bit, which is no part of the 15-bit
      // colour.
      const int ffmpeg = (decoded[f][2 * i] | decoded[f][2 * i + 1] << 8) & 0x7FFF;
      if (ffmpeg != drawn[f][i]) {
        if (first < 0) first = static_cast<int>(i);
        ++ffmpeg_differences;
      }
      if ((pictures.shown[f][i] & 0x7FFF) != drawn[f][i]) ++tovel_differences;
    }
    EXPECT_EQ(ffmpeg_differences, 0) << "frame " << f + 1 << ", first at pixel " << first;
    EXPECT_EQ(tovel_differences, 0) << "frame " << f + 1;
  }
}

TEST(HicolorColours, NearestLevelAndWidening) {
  for (int v = 0; v < 256; ++v) {
    const int n = nearest5(v);
    for (int other = 0; other < 32; ++other)
      EXPECT_LE(std::abs(widen5(n) - v), std::abs(widen5(other) - v)) << v << " " << other;
  }
  EXPECT_EQ(widen5(31), 255);
  // Red sits in bits 10 to 14 and blue in bits 0 to 4; 132 is exactly level 16.
  EXPECT_EQ(colour15(255, 0, 132), 31 << 10 | 16);
}

// A mean of 128 needs both levels, about 5/9 of the pixels at 132 and 4/9 at 123. Without
// diffusion the mean is exactly 132.
TEST(HicolorColours, DiffusionKeepsTheAverageWhereTheNearestLevelCannot) {
  // 128 lies between the levels 123 and 132: the nearest is 132 everywhere.
  constexpr int w = 64, h = 32;
  const std::vector<std::uint8_t> grey(static_cast<std::size_t>(w) * h * 3, 128);
  for (const bool diffuse : {false, true}) {
    std::vector<TColour15> out;
    reduce_to_colour15(grey.data(), w, h, diffuse, out);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(w * h));
    double sum = 0;
    for (const TColour15 c : out) sum += red8(c);
    const double mean = sum / (w * h);
    if (diffuse) EXPECT_NEAR(mean, 128.0, 0.5);
    else EXPECT_EQ(mean, 132.0);
  }
}

TEST(HicolorFitting, BlocksOfFewColoursAreFittedExactly) {
  std::mt19937 rng(5);
  // Widened 5-bit levels have an exact 15-bit colour, so an error of 0 can be reached.
  auto level = [&]() { return widen5(static_cast<int>(rng() % 32)); };
  TSourceBlock source;
  std::array<std::int32_t, 12> palette{};
  for (auto& v : palette) v = level();
  // Quadrant q in colour q: one colour a quadrant fits exactly, and so do
  // four colours with a pixel pattern or of 2x2 cells.
  for (int p = 0; p < 64; ++p) {
    // Pixel 37 is row 4, column 5, so q = 2 + 1 = 3, the bottom right quadrant.
    const int q = (p / 8 >= 4 ? 2 : 0) + (p % 8 >= 4 ? 1 : 0);
    for (int k = 0; k < 3; ++k) source.rgb[static_cast<std::size_t>(3 * p + k)] = palette[static_cast<std::size_t>(3 * q + k)];
  }
  THicolorBlock quads;
  EXPECT_EQ(fit_quad_solid(source, quads), 0);
  THicolorBlock two, four;
  std::int32_t errors[2];
  fit_two_and_four_colour(source, THicolorLayout::pixels, two, four, errors);
  EXPECT_EQ(errors[1], 0);
  // errors[0] belongs to the two-colour fit, which cannot match the more than two colours this
  // seed gives.
  EXPECT_GT(errors[0], 0);
  fit_two_and_four_colour(source, THicolorLayout::cells, two, four, errors);
  EXPECT_EQ(errors[1], 0);
  // A quadrant holds a single colour here, so two colours for each are already enough.
  fit_quad_two_and_four_colour(source, two, four, errors);
  EXPECT_EQ(errors[0], 0);
  EXPECT_EQ(errors[1], 0);
  // What a fit reports is what its block draws.
  THicolorViews views;
  views.setup(8, 8);
  // Here four holds the result of the last fit, the one errors[1] belongs to.
  draw_hicolor_block(four, views, 0);
  std::int32_t drawn_error = 0;
  for (int p = 0; p < 64; ++p) drawn_error += colour_error(source, p, views.current[static_cast<std::size_t>(p)]);
  EXPECT_EQ(drawn_error, errors[1]);
  THicolorBlock solid;
  // One colour cannot match this source, so this checks a reported error above 0, where the one
  // before was 0.
  const std::int32_t solid_error = fit_solid(source, solid);
  draw_hicolor_block(solid, views, 0);
  drawn_error = 0;
  for (int p = 0; p < 64; ++p) drawn_error += colour_error(source, p, views.current[static_cast<std::size_t>(p)]);
  EXPECT_EQ(drawn_error, solid_error);
}
