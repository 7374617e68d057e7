// quarvel -old end to end: every frame FFmpeg (or, for split frames, the
// reference player) decodes equals, index for index, the palette-mapped frame
// the coder was given (the old method's tf_current, seen through the
// conversion's frame observer).
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <iostream>
#include <sstream>

#include "movie_chunks_test_kit.h"
#include "movie_chunks_rig.h"
#include "driver/command_line.h"
#include "driver/conversion.h"
#include "colours/palette.h"
#include "colours/pixel_mapping.h"
#include "test_support.h"

using movie_chunks_kit::Bytes;

namespace {

// Cases are brace lists filled by position, so a new field must go in without shifting the others.
// check_mapping stays last because its default lets a case leave it out.
struct ProgramCase {
  const char* name;
  std::vector<std::string> source;  // ffmpeg arguments making the input
  std::vector<std::string> options;
  int width;
  int height;
  // Input rate times duration: 25 frames a second for 0.4 s gives 10.
  int frames;
  double fps;
  // True when the coder must cut at least one frame into several pieces; such a movie skips the
  // FFmpeg comparison.
  bool expect_split;
  bool check_mapping = false;  // the views against our own mapping of the input
};

struct ConversionRun {
  int status = -1;
  std::vector<Bytes> views;
  std::vector<movie_chunks_kit::Chunk> chunks;
  std::string out;
};

// Leaves in.avi, out.mve and the palette file in dir, where the later checks read them, so dir
// must outlive those checks. The checks in here are EXPECT_ because gtest's ASSERT_ cannot be used
// in a function that returns a value; callers test run.status themselves.
ConversionRun convert(const test_support::TempDir& dir, const ProgramCase& c) {
  ConversionRun run;
  const std::string input = dir.file("in.avi");
  EXPECT_TRUE(test_support::make_movie(input, c.source)) << c.name;
  const std::string output = dir.file("out.mve");
  std::vector<std::string> args{input, output};
  args.insert(args.end(), c.options.begin(), c.options.end());
  TRunSettings settings;
  EXPECT_TRUE(parse_command_line(args, settings));
  TFrameObserver observer;
  // Copies each view, one byte a pixel, so the frames can be compared after the conversion has
  // ended. The cast makes the product of width and height a size_t.
  observer.after_frame = [&](const std::uint8_t* view, std::int32_t w, std::int32_t h, const std::uint8_t*) {
    run.views.emplace_back(view, view + static_cast<std::size_t>(w) * h);
  };
  std::ostringstream captured;
  // Text sent to the stream argument and text written straight to std::cout both end up in
  // captured, to be shown if the run fails.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  run.status = convert_movie(settings, std::cout, &observer);
  // Must come before captured goes out of scope, or std::cout would keep a pointer to a destroyed
  // buffer.
  std::cout.rdbuf(old);
  run.out = captured.str();
  std::string error;
  EXPECT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(output), run.chunks, error)) << c.name << ": " << error;
  return run;
}

std::vector<std::string> lavfi_video(const std::string& graph) {
  // Uncompressed bgr24 keeps the input lossless, so the pictures decoded again in expected_mapping
  // have the very colours the converter read.
  return {"-f", "lavfi", "-i", graph, "-c:v", "rawvideo", "-pix_fmt", "bgr24"};
}


// The frames as the old method must map them: the input's pictures bottom row
// first (so that dithering runs from the bottom row up) onto the palette file
// the run saved; returned top row first like the observer's views.
std::vector<Bytes> expected_mapping(const test_support::TempDir& dir, int width, int height, bool dither) {
  // Needs a finished convert() in the same dir. One palette serves all the pictures, so this does
  // not suit a run with "-loc".
  std::vector<Bytes> out;
  auto palette = palette_create(256);
  std::string error;
  EXPECT_NO_THROW(palette_load(*palette, dir.file("out.pal"), 0));
  const auto pictures = test_support::decode_frames(dir.file("in.avi"), "rgb24", &error);
  EXPECT_FALSE(pictures.empty()) << error;
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  const TPaletteMapper mapper(*palette);
  for (const auto& rgb : pictures) {
    Bytes bottom_up(rgb.size());
    // Source row height - 1 - r goes to row r: with 240 rows, row 239 comes first and row 0 last.
    for (int r = 0; r < height; ++r)
      std::copy_n(&rgb[static_cast<std::size_t>(height - 1 - r) * row], row, &bottom_up[static_cast<std::size_t>(r) * row]);
    Bytes indices(static_cast<std::size_t>(width) * height);
    if (dither)
      palette_map_dither(mapper, bottom_up.data(), indices.data(), width, height);
    else
      palette_map(mapper, bottom_up.data(), indices.data(), width, height);
    // Turns the indices back to top row first; without this even a correct mapping would differ
    // from the views.
    out.push_back(movie_chunks_kit::flip_rows(indices, width, height));
  }
  return out;
}

}  // namespace

// Each case goes through the checks from the inside out: the mapping, the coded chunks in the
// reference player, tovel, then FFmpeg. A mismatch therefore shows at the earliest stage that has
// it.
TEST(ChunksProgram, OldMethodDecodesExactly) {
  // The split case is noise because its blocks rarely repeat or share few colours: 640 x 480 makes
  // 4800 blocks of up to 64 bytes, about 307,200 bytes a frame.
  const ProgramCase cases[] = {
      {"plain", lavfi_video("testsrc=size=320x240:rate=15:duration=1"), {"-old"}, 320, 240, 15, 15.0, false, true},
      {"dither", lavfi_video("testsrc2=size=320x240:rate=25:duration=0.4"), {"-old", "-dither"}, 320, 240, 10, 25.0,
       false, true},
      {"sound",
       {"-f", "lavfi", "-i", "testsrc=size=192x144:rate=15:duration=1", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a",
        "pcm_s16le", "-shortest"},
       {"-old"}, 192, 144, 15, 15.0, false},
      {"split", lavfi_video("color=c=gray:size=640x480:rate=10:duration=0.3,noise=alls=100:allf=t"),
       {"-old"}, 640, 480, 3, 10.0, true},
  };
  for (const auto& c : cases) {
    // A new folder for each case, since convert() uses the same file names every time.
    test_support::TempDir dir;
    const ConversionRun run = convert(dir, c);
    ASSERT_EQ(run.status, 0) << c.name << "\n" << run.out;
    ASSERT_EQ(static_cast<int>(run.views.size()), c.frames) << c.name;
    const std::string path = dir.file("out.mve");

    if (c.check_mapping) {
      // The dither choice is read from the case's own options, so the expected mapping follows the
      // same route as the run.
      const bool dither = std::find(c.options.begin(), c.options.end(), "-dither") != c.options.end();
      EXPECT_TRUE(expected_mapping(dir, c.width, c.height, dither) == run.views) << c.name << ": frames mapped otherwise";
    }
    const auto play = movie_chunks_kit::play_video(run.chunks);
    ASSERT_TRUE(play.error.empty()) << c.name << ": " << play.error;
    EXPECT_TRUE(play.shown == run.views) << c.name;
    // An unsplit movie has one piece a frame; the split case, with 3 frames, needs at least 4.
    EXPECT_EQ(play.pieces > c.frames, c.expect_split) << c.name << ": " << play.pieces << " pieces";
    expect_tovel_shows(path, run.views, c.name);
    if (c.expect_split) continue;  // FFmpeg decodes each piece as a frame of its own
    EXPECT_EQ(test_support::decode_warnings(path), "") << c.name;
    const auto info = test_support::probe_video(path);
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.frames, c.frames) << c.name;
    // A frame time such as 1/15 s has no exact decimal value, so the rate is compared with a
    // tolerance.
    EXPECT_NEAR(info.fps, c.fps, 0.01) << c.name;
    std::string error;
    // Indices are compared rather than colours, as two palette entries may hold the same colour
    // and hide a wrong index.
    const auto decoded = test_support::decode_frames(path, "pal8", &error);
    // Stops here on a different count, because the loop below uses n for both lists.
    ASSERT_EQ(decoded.size(), run.views.size()) << c.name << ": " << error;
    for (std::size_t n = 0; n < decoded.size(); ++n)
      EXPECT_TRUE(movie_chunks_kit::pal8_indices(decoded[n], c.width, c.height) == run.views[n]) << c.name << " frame " << n;
  }
}

// "-loc": a palette per frame, carried by every frame's last piece with a
// show_frame that sets it; the copy and motion codes are never used.
TEST(ChunksProgram, PerFramePaletteOldMethod) {
  const ProgramCase c{"loc", lavfi_video("testsrc=size=320x240:rate=15:duration=0.6"), {"-old", "-loc"}, 320, 240,
                      9, 15.0, false};
  test_support::TempDir dir;
  const ConversionRun run = convert(dir, c);
  ASSERT_EQ(run.status, 0) << run.out;
  ASSERT_EQ(static_cast<int>(run.views.size()), c.frames);
  int frame_chunks = 0;
  for (const auto& chunk : run.chunks) {
    const auto types = movie_chunks_kit::opcode_types(chunk);
    if (chunk.kind == 2) {
      // The set-up chunk carries no palette, as each frame brings its own.
      EXPECT_EQ(std::count(types.begin(), types.end(), 0x0C), 0);
    }
    if (chunk.kind != 3) continue;
    ++frame_chunks;
    EXPECT_EQ(std::count(types.begin(), types.end(), 0x0C), 1);
    for (const auto& op : chunk.opcodes)
      if (op.type == 0x07) {
        // Low byte first, these are the words 0, 256 and 0: the whole palette, from entry 0 on.
        EXPECT_EQ(op.payload, (Bytes{0, 0, 0, 1, 0, 0}));
      }
  }
  // One kind 3 chunk a frame, so no frame is split here.
  EXPECT_EQ(frame_chunks, c.frames);
  const auto play = movie_chunks_kit::play_video(run.chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  // Codes 0x0 and 0x1 copy from earlier frames and 0x4 is motion. Old indices would show other
  // colours under a new palette, so none may occur.
  EXPECT_EQ(play.codes_seen[0x0] + play.codes_seen[0x1] + play.codes_seen[0x4], 0);
  EXPECT_TRUE(play.shown == run.views);

  const std::string path = dir.file("out.mve");
  expect_tovel_shows(path, run.views, "per-frame palettes");
  EXPECT_EQ(test_support::decode_warnings(path), "");
  std::string error;
  const auto decoded = test_support::decode_frames(path, "pal8", &error);
  ASSERT_EQ(decoded.size(), run.views.size()) << error;
  for (std::size_t n = 0; n < decoded.size(); ++n)
    EXPECT_TRUE(movie_chunks_kit::pal8_indices(decoded[n], 320, 240) == run.views[n]) << "frame " << n;
}

// The program itself: "quarvel movie.avi -old" in a folder of its own writes
// movie.mve and movie.pal there, and the movie decodes cleanly in FFmpeg,
// which shows the same pictures as tovel.
TEST(ChunksProgram, QuarvelBinaryOldMethod) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::make_movie(dir.file("movie.avi"), lavfi_video("testsrc2=size=256x192:rate=12:duration=1")));
  // The input is a bare name and the folder is the working directory, so this also tests where the
  // program puts its output.
  const auto r = test_support::run({QUARVEL_BIN, "movie.avi", "-old"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Done. Palette saved to `movie.pal'"), std::string::npos) << r.out;
  const std::string movie = dir.file("movie.mve");
  ASSERT_TRUE(test_support::file_exists(movie));
  EXPECT_EQ(test_support::decode_warnings(movie), "");
  const auto info = test_support::probe_video(movie);
  EXPECT_EQ(info.width, 256);
  EXPECT_EQ(info.height, 192);
  EXPECT_EQ(info.frames, 12);
  EXPECT_NEAR(info.fps, 12.0, 0.01);
  std::string error;
  const auto decoded = test_support::decode_frames(movie, "pal8", &error);
  // There is no observer in a separate process, so FFmpeg's frames become the reference for tovel,
  // and their number must be right first.
  ASSERT_EQ(decoded.size(), 12u) << error;
  std::vector<Bytes> indices;
  for (const auto& f : decoded) indices.push_back(movie_chunks_kit::pal8_indices(f, 256, 192));
  expect_tovel_shows(movie, indices, "quarvel -old");
}
