// End to end: a movie made by ffmpeg, converted by quarvel, played by tovel.
// tovel's pictures and palettes equal FFmpeg's decoding of the same file, and
// so does its sound, up to one difference: FFmpeg drops audio_silence records,
// while the player plays them as silence (quarvel writes them for stream 0
// once the sound track has ended).
#include <gtest/gtest.h>

#include "player_test_util.h"

namespace {

using playertest::Bytes;

// Each parameter is the list of extra words put on quarvel's command line; the empty list tests a
// conversion without options.
class QuarvelMovies : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(QuarvelMovies, TovelPlaysWhatFfmpegDecodes) {
  test_support::TempDir dir;
  // One second at 15 frames and 22050 mono samples a second gives the numbers checked below: 15
  // pictures and about 44100 bytes of sound.
  ASSERT_TRUE(test_support::make_movie(
      dir.file("src.avi"), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=1", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=22050:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                            "-c:a", "pcm_s16le", "-shortest"}));
  std::vector<std::string> argv = {QUARVEL_BIN, dir.file("src.avi"), dir.file("movie.mve")};
  argv.insert(argv.end(), GetParam().begin(), GetParam().end());
  const auto converted = test_support::run(argv, dir.path());
  ASSERT_EQ(converted.exit_status, 0) << converted.out << converted.err;

  const auto played = playertest::run_tovel(dir.file("movie.mve"), dir.file("dump"), {"--present=lock"});
  ASSERT_EQ(played.run.exit_status, 0) << played.run.err;
  EXPECT_EQ(played.info.at("bad_vectors"), 0);
  std::string error;
  const auto decoded = test_support::decode_frames(dir.file("movie.mve"), "pal8", &error);
  ASSERT_TRUE(error.empty()) << error;
  // The loop below indexes the player's frames and palettes by FFmpeg's frame number, so the
  // counts have to agree first.
  ASSERT_EQ(decoded.size(), played.frames.size());
  ASSERT_EQ(played.frames.size(), 15u);
  // An FFmpeg frame is 76800 index bytes followed by 256 palette entries of four bytes, while the
  // player's entries take three. For entry 1 the loop compares byte 3 of the player's palette with
  // byte 76800 + 4 + 2 = 76806, the red value.
  const std::size_t picture = 320 * 240;
  for (std::size_t f = 0; f < decoded.size(); ++f) {
    EXPECT_TRUE(Bytes(decoded[f].begin(), decoded[f].begin() + picture) == played.frames[f]) << "frame " << f;
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(played.palettes[f][3 * i], decoded[f][picture + 4 * i + 2]) << "frame " << f << " entry " << i;
  }

  const Bytes audio = test_support::decode_audio_s16(dir.file("movie.mve"), &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(played.info.at("bits"), 16);
  ASSERT_GE(played.audio.size(), audio.size());
  // An empty decoding would pass the comparison below, so at least 39690 of the 44100 bytes of one
  // second must be there.
  EXPECT_GE(audio.size(), 22050u * 2 * 9 / 10);
  EXPECT_TRUE(Bytes(played.audio.begin(), played.audio.begin() + static_cast<long>(audio.size())) == audio);
  // What the player has beyond FFmpeg's sound must be silence, which is zero in the signed 16-bit
  // samples checked for above.
  for (std::size_t i = audio.size(); i < played.audio.size(); ++i) ASSERT_EQ(played.audio[i], 0) << "byte " << i;
}

// Sound faster than the movie's 16-bit rate field is resampled to 48 kHz, said
// once, and both readers play it at that rate.
TEST(QuarvelSound, FastSoundIsResampledForBothReaders) {
  test_support::TempDir dir;
  ASSERT_TRUE(test_support::make_movie(
      dir.file("src.avi"), {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=1", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=96000:duration=1", "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                            "-c:a", "pcm_s16le", "-shortest"}));
  const auto converted = test_support::run({QUARVEL_BIN, dir.file("src.avi"), dir.file("movie.mve")}, dir.path());
  ASSERT_EQ(converted.exit_status, 0) << converted.out;
  const std::string warning =
      "Warning: The sound's sample rate of 96000 Hz is more than an MVE movie can carry; it is resampled to 48000 Hz.\n";
  const std::size_t said = converted.out.find(warning);
  EXPECT_NE(said, std::string::npos) << converted.out;
  // Searching on from one past the first hit finds a repeated warning. If the first search failed,
  // npos + 1 wraps to 0 and this one finds nothing either, so only the check above reports.
  EXPECT_EQ(converted.out.find(warning, said + 1), std::string::npos) << converted.out;

  const auto rate = test_support::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                       "stream=sample_rate", "-of", "csv=p=0", dir.file("movie.mve")});
  EXPECT_EQ(rate.out, "48000\n");
  std::string error;
  const Bytes audio = test_support::decode_audio_s16(dir.file("movie.mve"), &error);
  ASSERT_TRUE(error.empty()) << error;
  // One second of 16-bit mono at 48000 Hz is 96000 bytes, with a tenth allowed either way; sound
  // left at 96000 Hz would give 192000.
  EXPECT_NEAR(static_cast<double>(audio.size()), 48000.0 * 2, 48000.0 * 2 / 10);
  const auto played = playertest::run_tovel(dir.file("movie.mve"), dir.file("dump"), {});
  ASSERT_EQ(played.run.exit_status, 0) << played.run.err;
  EXPECT_EQ(played.info.at("rate"), 48000);
  ASSERT_GE(played.audio.size(), audio.size());
  EXPECT_TRUE(Bytes(played.audio.begin(), played.audio.begin() + static_cast<long>(audio.size())) == audio);
}

INSTANTIATE_TEST_SUITE_P(Methods, QuarvelMovies,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"-old"},
                                           std::vector<std::string>{"-compat"},
                                           std::vector<std::string>{"-hq", "-compat"},
                                           std::vector<std::string>{"-old", "-compat"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& info) {
                           // param[0] and back() below need at least one word, so the empty list
                           // is named first.
                           if (info.param.empty()) return std::string("default_method");
                           // Test names must be unique and cannot hold the options' dashes. A lone
                           // "-compat" matches neither word here and becomes
                           // default_method_compat; "-hq" with "-compat" becomes hq_compat.
                           std::string name = info.param[0] == "-old" ? "old_method" : info.param[0] == "-hq" ? "hq" : "default_method";
                           if (info.param.back() == "-compat") name += "_compat";
                           return name;
                         });

}  // namespace
