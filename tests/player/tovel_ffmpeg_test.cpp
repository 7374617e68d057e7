// tovel against FFmpeg's Interplay MVE decoder: movies of random blocks,
// palettes and sound, played by tovel on the fast clock with a dump, must
// decode in FFmpeg to the same palette indices, palettes and samples.
//
// Where FFmpeg and the player differ by design, the movies avoid it and the
// player's side is checked in mve_decoder_test:
// - FFmpeg draws each frame into a picture that holds no defined contents
//   where the frame has not drawn yet, while the player draws over the frame
//   before the previous one.  Code 0x6 draws nothing, so it is left out here.
//   Code 0x2 reads exactly such parts (to the right of and below the block);
//   Debian's FFmpeg 5.1 hands out, for every frame from the third on, the
//   picture it used two frames before, so there the two agree, and one case
//   checks code 0x2 on its own (if it fails alone, suspect a changed FFmpeg
//   before the player).  Code 0x3 reads parts already drawn and is compared
//   everywhere.
// - Widths are multiples of 64 (320), where FFmpeg's padded line stride does
//   not change motion copies that cross a picture edge.
#include <gtest/gtest.h>

#include <map>

#include "player_test_util.h"

namespace {

using playertest::Bytes;
using playertest::TSound;

struct TFfmpegCase {
  const char* name;
  std::vector<int> codes;
  TSound sound;
  int rows;
  unsigned seed;
  bool across_edges = false;
  int cols = 40;
};

// Test names show the case, not its bytes.
void PrintTo(const TFfmpegCase& c, std::ostream* os) { *os << c.name; }

class TovelMatchesFfmpeg : public ::testing::TestWithParam<TFfmpegCase> {};

TEST_P(TovelMatchesFfmpeg, FramesPalettesAndSound) {
  const TFfmpegCase& c = GetParam();
  test_support::TempDir dir;
  playertest::TMovieRecipe recipe;
  recipe.codes = c.codes;
  recipe.sound = c.sound;
  recipe.rows = c.rows;
  recipe.cols = c.cols;
  recipe.seed = c.seed;
  recipe.motion_across_edges = c.across_edges;
  recipe.frames = 8;
  std::map<int, int> used;
  const std::string movie = dir.file("movie.mve");
  playertest::random_movie(recipe, &used).save(movie);
  for (int code : c.codes) EXPECT_GT(used[code], 0) << "code " << code << " never used";

  const auto played = playertest::run_tovel(movie, dir.file("dump"));
  ASSERT_EQ(played.run.exit_status, 0) << played.run.err;
  EXPECT_EQ(played.info.at("bad_vectors"), 0);
  ASSERT_EQ(played.frames.size(), static_cast<std::size_t>(recipe.frames));

  std::string error;
  const auto decoded = test_support::decode_frames(movie, "pal8", &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(test_support::decode_warnings(movie), "");
  ASSERT_EQ(decoded.size(), played.frames.size());
  const std::size_t picture = static_cast<std::size_t>(recipe.cols * 8 * recipe.rows * 8);
  for (std::size_t f = 0; f < decoded.size(); ++f) {
    ASSERT_EQ(decoded[f].size(), picture + 1024);
    const Bytes indices(decoded[f].begin(), decoded[f].begin() + picture);
    EXPECT_TRUE(indices == played.frames[f]) << "frame " << f << " differs";
    // FFmpeg's palette: 256 native-endian 0xAARRGGBB words.
    Bytes rgb(768);
    for (int i = 0; i < 256; ++i) {
      rgb[3 * i] = decoded[f][picture + 4 * i + 2];
      rgb[3 * i + 1] = decoded[f][picture + 4 * i + 1];
      rgb[3 * i + 2] = decoded[f][picture + 4 * i];
    }
    EXPECT_TRUE(rgb == played.palettes[f]) << "palette of frame " << f << " differs";
  }

  if (c.sound == TSound::none) return;
  const Bytes audio = test_support::decode_audio_s16(movie, &error);
  ASSERT_TRUE(error.empty()) << error;
  Bytes expected = played.audio;
  if (c.sound == TSound::u8_mono) {  // FFmpeg hands 8-bit sound out as 16-bit
    expected.clear();
    for (std::uint8_t s : played.audio) mvetest::put16(expected, static_cast<std::uint16_t>((s - 128) << 8));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(audio.size(), expected.size());
  EXPECT_TRUE(audio == expected) << "sound differs";
}

const std::vector<int> kAllComparable = {0x0, 0x1, 0x3, 0x4, 0x5, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF};

INSTANTIATE_TEST_SUITE_P(
    Movies, TovelMatchesFfmpeg,
    ::testing::Values(TFfmpegCase{"patterns", {0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF}, TSound::none, 4, 1},
                      TFfmpegCase{"motion", {0x0, 0x1, 0x3, 0x4, 0x5, 0xB, 0xE}, TSound::none, 6, 2},
                      TFfmpegCase{"all_u8_sound", kAllComparable, TSound::u8_mono, 4, 3},
                      TFfmpegCase{"all_dpcm_sound", kAllComparable, TSound::s16_stereo_dpcm, 4, 4},
                      TFfmpegCase{"all_raw16_sound", kAllComparable, TSound::s16_mono_raw, 3, 5},
                      TFfmpegCase{"code2", {0x1, 0x2, 0x3, 0x5, 0x9, 0xE}, TSound::none, 6, 6},
                      // At a width FFmpeg does not pad, motion across the left and right
                      // edges (continuing on the neighbouring row) agrees too.
                      TFfmpegCase{"motion_across_edges", {0x0, 0x4, 0x5, 0xB}, TSound::none, 5, 7, true},
                      // An odd number of blocks (the map's last byte half used), at a width
                      // FFmpeg pads: motion stays inside the picture.
                      TFfmpegCase{"odd_block_count", kAllComparable, TSound::none, 3, 8, false, 5}),
    [](const ::testing::TestParamInfo<TFfmpegCase>& info) { return std::string(info.param.name); });

}  // namespace
