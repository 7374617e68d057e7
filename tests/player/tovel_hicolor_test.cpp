// tovel against FFmpeg's decoder on 16-bit movies: random blocks of all
// sixteen codes (15-bit colours, each layout chosen by a colour's top bit,
// the displacement bytes of 0x2, 0x3 and 0x4 in their own stream), played by
// tovel on the fast clock with a dump on both presentation paths; every
// frame must be the frame FFmpeg decodes. Displacements stay inside the
// picture, and codes that copy from the picture being drawn (0x1, 0x2, 0x3,
// 0x6, 0xF) start on the third frame, when both decoders hold the frame
// before the previous one there.
#include <gtest/gtest.h>

#include <random>

#include "player_test_util.h"
#include "random_movie16.h"

namespace {

using playertest::Bytes;

using playertest::random_movie16;
constexpr int cols = playertest::cols16;
constexpr int rows = playertest::rows16;

Bytes read_all(const std::string& path) { return test_support::read_file(path); }

}  // namespace

TEST(TovelHicolor, EveryCodeShowsTheFramesFfmpegDecodes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (const char* present : {"--present=blt", "--present=lock"}) {
      SCOPED_TRACE(std::to_string(seed) + " " + present);
      test_support::TempDir dir;
      std::vector<int> used(16, 0);
      const std::string movie = dir.file("movie16.mve");
      constexpr int frames = 12;
      random_movie16(seed, frames, used).save(movie);
      for (int code = 0; code < 16; ++code) EXPECT_GT(used[static_cast<std::size_t>(code)], 0) << code;
      const auto played = playertest::run_tovel(movie, dir.file("dump"), {present});
      ASSERT_EQ(played.run.exit_status, 0) << played.run.err;
      EXPECT_EQ(played.info.at("true_colour"), 1);
      EXPECT_EQ(played.info.at("bad_vectors"), 0);
      EXPECT_EQ(test_support::decode_warnings(movie), "");
      std::string error;
      const auto decoded = test_support::decode_frames(movie, "rgb555le", &error);
      ASSERT_EQ(decoded.size(), static_cast<std::size_t>(frames)) << error;
      const Bytes shown = read_all(dir.file("dump/video.rgb555"));
      const std::size_t picture = static_cast<std::size_t>(cols * 8 * rows * 8) * 2;
      ASSERT_EQ(shown.size(), picture * frames);
      for (std::size_t f = 0; f < decoded.size(); ++f) {
        int differences = 0;
        for (std::size_t i = 0; i < picture; i += 2) {
          const int a = decoded[f][i] | decoded[f][i + 1] << 8;
          const int b = shown[f * picture + i] | shown[f * picture + i + 1] << 8;
          if ((a ^ b) & 0x7FFF) ++differences;
        }
        EXPECT_EQ(differences, 0) << "frame " << f + 1;
      }
    }
  }
}
