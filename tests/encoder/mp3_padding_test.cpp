// The LAME tag of MP3 files made with ffmpeg: the sound it says lies after the
// delays is exactly what FFmpeg's reader decodes, for both kinds of layer III
// (MPEG-1 frames of 1152 samples, MPEG-2 of 576), mono and stereo, with and
// without an ID3v2 tag ahead; files without the tag state nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/mp3_padding.h"
#include "test_support.h"

using namespace test_support;

namespace {

struct TCase {
  const char* name;
  int rate;
  int channels;
  std::vector<std::string> options;  // of the output
};

TEST(Mp3Padding, StatedSoundIsWhatFfmpegDecodes) {
  const TCase cases[] = {
      {"mono-22050", 22050, 1, {}},
      {"stereo-44100", 44100, 2, {}},
      {"mono-44100-no-id3", 44100, 1, {"-id3v2_version", "0"}},
      {"stereo-16000", 16000, 2, {"-metadata", "title=a title long enough to be a tag"}},
  };
  TempDir dir;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir.file(std::string(c.name) + ".mp3");
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "sine=frequency=330:sample_rate=" + std::to_string(c.rate) + ":duration=1.3",
                                     "-ac", std::to_string(c.channels), "-c:a", "libmp3lame"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_TRUE(make_movie(file, args));
    const std::optional<TMp3Padding> padding = read_mp3_padding(file);
    ASSERT_TRUE(padding.has_value());
    const std::size_t decoded = decode_audio_s16(file).size() / (2 * static_cast<std::size_t>(c.channels));
    EXPECT_EQ(padding->length, static_cast<std::int64_t>(decoded));
    EXPECT_EQ(padding->sample_rate, static_cast<std::uint32_t>(c.rate));
    // The decoder's own delay of 529 samples and the encoder's, which LAME
    // makes at least one granule of 576.
    EXPECT_GE(padding->leading, 529 + 576);
  }
}

TEST(Mp3Padding, FilesWithoutTheTagStateNothing) {
  TempDir dir;
  const std::string untagged = dir.file("untagged.mp3");
  ASSERT_TRUE(make_movie(untagged, {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5", "-c:a", "libmp3lame",
                                    "-write_xing", "0"}));
  EXPECT_FALSE(read_mp3_padding(untagged).has_value());
  const std::string wave = dir.file("tone.wav");
  ASSERT_TRUE(make_movie(wave, {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=0.5"}));
  EXPECT_FALSE(read_mp3_padding(wave).has_value());
  EXPECT_FALSE(read_mp3_padding(dir.file("missing.mp3")).has_value());
  EXPECT_FALSE(mp3_padding_of({0xFF, 0xFB}).has_value());  // a frame header cut short
}

}  // namespace
