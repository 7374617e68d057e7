// Movies written by the frame chunks alone, read back by FFmpeg's decoder:
// every frame FFmpeg shows must equal, index for index, the palette-mapped
// frame it was made from.
#include <gtest/gtest.h>

#include <cstdio>

#include <cmath>

#include "movie_chunks_test_kit.h"
#include "movie_chunks_rig.h"
#include "test_support.h"

using movie_chunks_kit::Bytes;

namespace {

struct MovieCase {
  const char* name;
  int width;
  int height;
  double fps;
  bool per_frame_palette;
  int frames;
};

std::string write_scene(const test_support::TempDir& dir, const MovieCase& c, std::vector<Bytes>& frames) {
  const std::string path = dir.file(std::string(c.name) + ".mve");
  ChunksRig rig(c.width, c.height, c.fps);
  rig.decisions.per_frame_palette = c.per_frame_palette;
  rig.open(path);
  frames = movie_chunks_kit::synthetic_scene(c.width, c.height, c.frames);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  EXPECT_EQ(rig.counters.frames_split, 0) << c.name;
  return path;
}


}  // namespace

TEST(ChunksMovie, FfmpegDecodesEveryFrameExactly) {
  const MovieCase cases[] = {
      {"qvga_15", 320, 240, 15.0, false, 8},
      {"ntsc_rate", 320, 240, 29.97, false, 5},
      {"per_frame_palette", 320, 240, 15.0, true, 4},
      {"vga", 640, 480, 25.0, false, 3},
      {"slow_rate_falls_back_to_25", 128, 64, 1.5, false, 3},
  };
  for (const auto& c : cases) {
    test_support::TempDir dir;
    std::vector<Bytes> frames;
    const std::string path = write_scene(dir, c, frames);
    EXPECT_EQ(test_support::decode_warnings(path), "") << c.name;
    const auto info = test_support::probe_video(path);
    EXPECT_EQ(info.width, c.width) << c.name;
    EXPECT_EQ(info.height, c.height) << c.name;
    EXPECT_EQ(info.frames, c.frames) << c.name;
    const double fps = c.fps >= 2.0 ? c.fps : 25.0;
    EXPECT_NEAR(info.fps, fps, 0.01) << c.name;
    std::string error;
    const auto decoded = test_support::decode_frames(path, "pal8", &error);
    ASSERT_EQ(decoded.size(), frames.size()) << c.name << ": " << error;
    for (std::size_t n = 0; n < frames.size(); ++n)
      EXPECT_TRUE(movie_chunks_kit::pal8_indices(decoded[n], c.width, c.height) == frames[n]) << c.name << " frame " << n;
    expect_tovel_shows(path, frames, c.name);
  }
}

// FFmpeg cannot judge split frames (it decodes every piece as a frame of its
// own); the reference player of the test kit, which draws the pieces of one
// frame into one picture and shows it at the last piece, does.
TEST(ChunksMovie, SplitFramesPlayExactly) {
  test_support::TempDir dir;
  const std::string path = dir.file("split.mve");
  ChunksRig rig(320, 240, 15.0);
  rig.open(path);
  const auto frames = movie_chunks_kit::noise_frames(320, 240, 3, 5);
  for (const auto& f : frames) rig.add_frame(f);
  rig.finish();
  ASSERT_EQ(rig.counters.frames_split, 3);

  std::vector<movie_chunks_kit::Chunk> chunks;
  std::string error;
  ASSERT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(path), chunks, error)) << error;
  const auto play = movie_chunks_kit::play_video(chunks);
  ASSERT_TRUE(play.error.empty()) << play.error;
  EXPECT_EQ(play.shown, frames);
  expect_tovel_shows(path, frames, "split frames");

  // What FFmpeg makes of them (5.1: one packet per piece, "Invalid decode
  // type" errors, one picture per frame with only the last piece's blocks
  // right) is recorded, not judged.
  const std::string warnings = test_support::decode_warnings(path);
  const auto decoded = test_support::decode_frames(path, "pal8", &error);
  int exact = 0;
  for (const auto& picture : decoded)
    for (const auto& f : frames)
      if (movie_chunks_kit::pal8_indices(picture, 320, 240) == f) ++exact;
  RecordProperty("ffmpeg_pictures", static_cast<int>(decoded.size()));
  RecordProperty("ffmpeg_pictures_equal_to_a_frame", exact);
  RecordProperty("ffmpeg_warnings", warnings);
}
