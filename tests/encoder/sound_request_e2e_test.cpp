// -ar and -ac: the sound converted to the rate and channels a game asks for,
// through the movie's own track and through the generic source (-da), from
// PCM, 8-bit PCM and MP3. FFmpeg reads the asked format, and a click a second
// in is heard with the flash that shows that second.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using sound_chunks_kit::Samples;
using Bytes = std::vector<std::uint8_t>;

struct Source {
  std::string path;
  int fps = 15;
};

// Two seconds of black pictures with frame `fps` (one second in) white, and
// a click at one second in a track of the given rate, channels and codec.
Source flash_and_click(const test_support::TempDir& dir, const std::string& name, int rate, int channels,
                       const std::string& codec) {
  Source s;
  s.path = dir.file(name + ".avi");
  const int width = 64, height = 32, frames = 2 * s.fps;
  Bytes raw;
  for (int f = 0; f < frames; ++f) raw.insert(raw.end(), static_cast<std::size_t>(width * height * 3), f == s.fps ? 255 : 0);
  test_support::write_file(dir.file(name + ".rgb"), raw);
  Samples sound(static_cast<std::size_t>(2 * rate * channels), 0);
  for (int i = 0; i < 400; ++i)
    for (int c = 0; c < channels; ++c)
      sound[static_cast<std::size_t>((rate + i) * channels + c)] = static_cast<std::int16_t>(20000 * std::sin(i * 0.3));
  sound_chunks_kit::write_wav(dir.file(name + ".wav"), sound, rate, channels, 2);
  EXPECT_TRUE(test_support::make_movie(s.path, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "64x32", "-r", "15", "-i",
                                                dir.file(name + ".rgb"), "-i", dir.file(name + ".wav"), "-c:v",
                                                "rawvideo", "-pix_fmt", "bgr24", "-c:a", codec}));
  return s;
}

std::string stream_format(const std::string& movie) {
  return test_support::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                            "stream=sample_rate,channels", "-of", "csv=p=0", movie})
      .out;
}

TEST(SoundRequest, FfmpegReadsTheAskedFormatInStepWithThePictures) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    int rate, channels;
    const char* codec;
    std::vector<std::string> options;
    const char* format;  // what ffprobe reports: rate,channels
  };
  const Case cases[] = {
      {"pcm_down_mono", 44100, 2, "pcm_s16le", {"-ar", "22050", "-ac", "1"}, "22050,1\n"},
      {"pcm_up_stereo", 11025, 1, "pcm_s16le", {"-ar", "22050", "-ac", "2"}, "22050,2\n"},
      {"pcm8_rate", 22050, 1, "pcm_u8", {"-ar", "11025"}, "11025,1\n"},
      {"mp3_mono", 48000, 2, "mp3", {"-ar", "22050", "-ac", "1"}, "22050,1\n"},
      {"generic_source", 44100, 2, "pcm_s16le", {"-da", "-ar", "22050", "-ac", "1"}, "22050,1\n"},
      {"channels_only", 22050, 2, "pcm_s16le", {"-ac", "1"}, "22050,1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Source source = flash_and_click(dir, c.name, c.rate, c.channels, c.codec);
    const std::string movie = dir.file(std::string(c.name) + ".mve");
    std::vector<std::string> argv = {QUARVEL_BIN, source.path, movie};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto r = test_support::run(argv);
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    EXPECT_EQ(stream_format(movie), c.format);

    std::string error;
    const auto pictures = test_support::decode_frames(movie, "gray", &error);
    ASSERT_EQ(error, "");
    std::size_t flash = 0;
    while (flash < pictures.size() && pictures[flash][pictures[flash].size() / 2] < 128) ++flash;
    // (With MP3 sound FFmpeg's muxer writes a picture more before the flash:
    // it is frame 16 of that source itself.)
    ASSERT_LT(flash, pictures.size());
    EXPECT_NEAR(static_cast<double>(flash), 15.0, 1.0);
    const Samples decoded = sound_chunks_kit::samples_of(test_support::decode_audio_s16(movie, &error));
    ASSERT_EQ(error, "");
    const int rate = std::stoi(c.format);
    const int channels = c.format[std::string(c.format).find(',') + 1] - '0';
    std::size_t click = 0;
    while (click < decoded.size() && std::abs(decoded[click]) < 4000) ++click;
    ASSERT_LT(click, decoded.size());
    const double click_seconds = static_cast<double>(click / static_cast<std::size_t>(channels)) / rate;
    EXPECT_NEAR(click_seconds, static_cast<double>(flash) / source.fps, 1.0 / source.fps);
    EXPECT_NEAR(static_cast<double>(decoded.size()) / channels / rate, 2.0, 1.0 / source.fps);
  }
}

// Asking for the track's own format changes nothing: the same movie, byte for byte.
TEST(SoundRequest, TheTracksOwnFormatGivesTheSameMovie) {
  test_support::TempDir dir;
  const Source source = flash_and_click(dir, "own", 22050, 1, "pcm_s16le");
  const auto plain = test_support::run({QUARVEL_BIN, source.path, dir.file("plain.mve")});
  ASSERT_EQ(plain.exit_status, 0) << plain.out;
  const auto asked = test_support::run({QUARVEL_BIN, source.path, dir.file("asked.mve"), "-ar", "22050", "-ac", "1"});
  ASSERT_EQ(asked.exit_status, 0) << asked.out;
  EXPECT_EQ(test_support::read_file(dir.file("plain.mve")), test_support::read_file(dir.file("asked.mve")));
}

TEST(SoundRequest, ValuesOutsideWhatAMovieCarriesAreRejected) {
  const std::vector<std::vector<std::string>> cases = {{"-ar", "999"},   {"-ar", "65536"}, {"-ar", "22050.5"},
                                                       {"-ar", "fast"},  {"-ar"},          {"-ac", "3"},
                                                       {"-ac", "0"},     {"-ac", "mono"},  {"-ac"}};
  for (const auto& options : cases) {
    std::vector<std::string> argv = {QUARVEL_BIN, "movie.avi"};
    argv.insert(argv.end(), options.begin(), options.end());
    const auto r = test_support::run(argv);
    EXPECT_EQ(r.exit_status, 2) << options[0];
    EXPECT_NE(r.err.find("quarvel: " + options[0] + ": "), std::string::npos) << r.err;
  }
}

}  // namespace
