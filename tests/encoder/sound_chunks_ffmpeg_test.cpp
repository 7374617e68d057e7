// Movies with our sound chunks, decoded by FFmpeg: every sample format and
// rate, the sound in step with the pictures, a track shorter than the movie.
// FFmpeg's decoder clips its predictor to 16 bits where the player wraps; the
// tests check FFmpeg against our reading of each semantics and count the
// samples where the coder's (player's) values and FFmpeg's differ.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <set>
#include <string>

#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using namespace sound_chunks_kit;

std::vector<std::uint8_t> pcm_of(const Samples& s, std::int32_t bytes_per_sample) {
  return bytes_per_sample == 2 ? pcm16_bytes(s) : pcm8_bytes(s);
}

// What the source's samples become in a stream of the given width (8-bit
// sound is carried as its top byte).
Samples carried(const Samples& s, std::int32_t bytes_per_sample) {
  if (bytes_per_sample == 2) return s;
  Samples out(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) out[i] = static_cast<std::int16_t>((s[i] >> 8) * 256);
  return out;
}

std::size_t count_differences(const Samples& a, const Samples& b) {
  std::size_t n = a.size() == b.size() ? 0 : std::max(a.size(), b.size()) - std::min(a.size(), b.size());
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) n += a[i] != b[i];
  return n;
}

struct FormatCase {
  std::int32_t rate, channels, bytes_per_sample;
  double fps;
};

// Every width, channel count and rate decodes in FFmpeg without a complaint,
// to exactly the samples the coder's predictor computed.
TEST(SoundInFfmpeg, EveryFormatDecodesToThePredictor) {
  const FormatCase cases[] = {
      {11025, 1, 1, 15.0}, {22050, 2, 1, 12.0}, {11025, 1, 2, 10.0}, {22050, 1, 2, 15.0},
      {32000, 2, 2, 24.0}, {44100, 2, 2, 29.97}, {48000, 1, 2, 25.0}, {48000, 2, 2, 30.0},
  };
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " ch, " +
                 std::to_string(8 * c.bytes_per_sample) + " bit, " + std::to_string(c.fps) + " fps");
    const Samples source = music(c.rate, c.channels, 1.2);
    const auto format = sound_format(c.rate, c.channels, c.bytes_per_sample, c.fps);
    const auto movie = movie_info(c.fps, 12);
    TMemorySound sound(pcm_of(source, c.bytes_per_sample), c.bytes_per_sample);
    const std::string path = dir.file("format.mve");
    write_test_movie(path, format, sound, movie, [](int) { return false; });

    EXPECT_EQ(test_support::decode_warnings(path), "");
    const TMveSound ours = read_mve_sound(test_support::read_file(path));
    ASSERT_EQ(ours.error, "");
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ours.sixteen_bits, c.bytes_per_sample == 2);
    std::string error;
    const Samples decoded = samples_of(test_support::decode_audio_s16(path, &error));
    ASSERT_EQ(error, "");
    // All of the track (1.2 s) lies within the preload and the 12 frames.
    ASSERT_GE(decoded.size(), source.size());
    EXPECT_EQ(count_differences(decoded, ours.clipped), 0u) << "FFmpeg departs from a clipping decoder";
    EXPECT_EQ(count_differences(decoded, ours.wrapped), 0u) << "FFmpeg departs from the coder's predictor";
    const Samples head(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(source.size()));
    const double snr = snr_db(carried(source, c.bytes_per_sample), head);
    if (c.bytes_per_sample == 1) {
      EXPECT_TRUE(std::isinf(snr)) << "8-bit sound is carried unchanged";
    } else {
      std::printf("SNR music-like %d Hz %d ch: %.2f dB\n", c.rate, c.channels, snr);
      EXPECT_GT(snr, 25.0);
    }
  }
}

// Full-scale square waves drive the coder to its largest steps, where the
// player's wrapping and FFmpeg's clipping part: FFmpeg still decodes it with
// no complaint, exactly as a clipping decoder would, and the samples where it
// differs from the coder's predictor are counted and reported.
TEST(SoundInFfmpeg, FullScaleSoundWhereFfmpegClips) {
  test_support::TempDir dir;
  const std::int32_t rate = 22050;
  Samples source;
  for (int i = 0; i < rate * 2; ++i) source.push_back(((i / 9) % 2) ? 32767 : -32768);
  const auto format = sound_format(rate, 1, 2, 15.0);
  TMemorySound sound(pcm16_bytes(source), 2);
  const std::string path = dir.file("square.mve");
  write_test_movie(path, format, sound, movie_info(15.0, 16), [](int) { return false; });
  EXPECT_EQ(test_support::decode_warnings(path), "");
  const TMveSound ours = read_mve_sound(test_support::read_file(path));
  ASSERT_EQ(ours.error, "");
  const Samples decoded = samples_of(test_support::decode_audio_s16(path));
  EXPECT_EQ(count_differences(decoded, ours.clipped), 0u);
  const std::size_t differing = count_differences(decoded, ours.wrapped);
  std::printf("full-scale square: %zu of %zu samples differ between FFmpeg and the coder's predictor\n", differing,
              decoded.size());
  ::testing::Test::RecordProperty("samples_differing_from_predictor", static_cast<int>(differing));
  // The coder's own values never flip sign against the square wave.
  for (std::size_t i = 0; i < source.size(); ++i)
    ASSERT_LE(std::abs(int{ours.wrapped[i]} - int{source[i]}), 32767) << i;
}

// A track that ends before the movie: the chunk where it ends is padded with
// silence, every later chunk has only audio_silence, and FFmpeg decodes it all
// cleanly. Sequence numbers run on over preload and frame chunks.
TEST(SoundInFfmpeg, TrackShorterThanTheMovie) {
  test_support::TempDir dir;
  for (std::int32_t bytes_per_sample : {1, 2}) {
    const double fps = 10.0;
    const Samples source = music(11025, 2, 1.25);
    const auto format = sound_format(11025, 2, bytes_per_sample, fps);
    TMemorySound sound(pcm_of(source, bytes_per_sample), bytes_per_sample);
    const std::string path = dir.file("short.mve");
    write_test_movie(path, format, sound, movie_info(fps, 30), [](int) { return false; });
    EXPECT_EQ(test_support::decode_warnings(path), "");
    const TMveSound ours = read_mve_sound(test_support::read_file(path));
    ASSERT_EQ(ours.error, "");
    // 1.25 s at 10 fps: the track ends in chunk 12 (9 preload chunks + 30 frames = 39 chunks).
    EXPECT_EQ(ours.sample_chunks, 13);
    EXPECT_EQ(ours.silence_only, 39 - 13);
    ASSERT_EQ(ours.sequence.size(), 39u);
    for (std::size_t i = 0; i < ours.sequence.size(); ++i) EXPECT_EQ(ours.sequence[i], i);
    const Samples decoded = samples_of(test_support::decode_audio_s16(path));
    ASSERT_GE(decoded.size(), source.size());
    EXPECT_EQ(count_differences(decoded, ours.wrapped), 0u);
    // The padding after the track is silence: the coder settles on 0 within a
    // few steps of each channel and stays there.
    ASSERT_GT(decoded.size(), source.size() + 100);
    for (std::size_t i = source.size() + 100; i < decoded.size(); ++i) ASSERT_EQ(decoded[i], 0) << i;
  }
}

// Where the picture flashes, the sound clicks: FFmpeg shows each click with
// its flash (within one frame), preload chunks and all.
TEST(SoundInFfmpeg, ClicksSoundWithTheirFlashes) {
  test_support::TempDir dir;
  const std::set<int> flashes = {0, 4, 17, 18, 31, 44};
  for (const double fps : {15.0, 29.97}) {
    SCOPED_TRACE(std::to_string(fps) + " fps");
    const std::int32_t rate = 22050, frames = 48;
    Samples source(static_cast<std::size_t>(rate * frames / fps) + 1, 0);
    for (int f : flashes) {
      const auto at = static_cast<std::size_t>(std::llround(f * rate / fps));
      for (std::size_t i = 0; i < 200 && at + i < source.size(); ++i)
        source[at + i] = static_cast<std::int16_t>(20000 * std::sin(i * 0.6));
    }
    const auto format = sound_format(rate, 1, 2, fps);
    TMemorySound sound(pcm16_bytes(source), 2);
    const std::string path = dir.file("clicks.mve");
    write_test_movie(path, format, sound, movie_info(fps, frames), [&](int f) { return flashes.count(f) > 0; });

    std::string error;
    const auto pictures = test_support::decode_frames(path, "gray", &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pictures.size(), static_cast<std::size_t>(frames));
    std::set<int> seen_flashes;
    for (std::size_t f = 0; f < pictures.size(); ++f)
      if (pictures[f][pictures[f].size() / 2] > 128) seen_flashes.insert(static_cast<int>(f));
    EXPECT_EQ(seen_flashes, flashes);

    const Samples decoded = samples_of(test_support::decode_audio_s16(path, &error));
    ASSERT_EQ(error, "");
    std::set<int> heard;
    std::size_t quiet = 1000;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (std::abs(decoded[i]) > 4000 && quiet >= 500) heard.insert(static_cast<int>(i * fps / rate + 0.5));
      quiet = std::abs(decoded[i]) > 4000 ? 0 : quiet + 1;
    }
    EXPECT_EQ(heard, flashes);
  }
}

// Real footage: the sound of the shared clip, coded at 15 frames a second,
// decoded by FFmpeg exactly as the coder predicted, and its fidelity reported.
TEST(SoundInFfmpeg, RealFootageSignalToNoise) {
  const std::string media = test_support::shared_media_dir();
  if (media.empty()) GTEST_SKIP() << "shared media folder missing: real-footage check skipped";
  const std::string clip = media + "/realshort.mp4";
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                                        "stream=sample_rate,channels", "-of", "csv=p=0", clip});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  int rate = 0, channels = 0;
  ASSERT_EQ(std::sscanf(probe.out.c_str(), "%d,%d", &rate, &channels), 2) << probe.out;
  std::string error;
  const Samples source = samples_of(test_support::decode_audio_s16(clip, &error));
  ASSERT_EQ(error, "");
  ASSERT_FALSE(source.empty());
  channels = std::min(channels, 2);  // the clip is mono or stereo; FFmpeg keeps its layout

  const double fps = 15.0;
  const auto seconds = static_cast<double>(source.size()) / channels / rate;
  const auto frames = static_cast<std::int32_t>(seconds * fps) + 2;
  test_support::TempDir dir;
  const std::string path = dir.file("real.mve");
  TMemorySound sound(pcm16_bytes(source), 2);
  write_test_movie(path, sound_format(rate, channels, 2, fps), sound, movie_info(fps, frames), [](int) { return false; });
  EXPECT_EQ(test_support::decode_warnings(path), "");
  const TMveSound ours = read_mve_sound(test_support::read_file(path));
  ASSERT_EQ(ours.error, "");
  const Samples decoded = samples_of(test_support::decode_audio_s16(path, &error));
  ASSERT_EQ(error, "");
  ASSERT_GE(decoded.size(), source.size());
  EXPECT_EQ(count_differences(decoded, ours.wrapped), 0u) << "samples where FFmpeg departs from the predictor";
  const double snr = snr_db(source, Samples(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(source.size())));
  std::printf("SNR real footage (%s, %d Hz, %d ch, %.2f s): %.2f dB\n", clip.c_str(), rate, channels, seconds, snr);
  ::testing::Test::RecordProperty("snr_db_x100", static_cast<int>(snr * 100));
  EXPECT_GT(snr, 25.0);
}

// The reference player decodes with the wrapping arithmetic the coder
// predicts with: its sound is the predictor's, sample for sample, even for
// the full-scale sound where FFmpeg clips (the chunks that carry only
// audio_silence become silence there).
TEST(SoundInPlayer, PlayerDecodesThePredictorExactly) {
  const std::string tovel = std::string(TEST_BIN_DIR) + "/player/tovel";
  if (!test_support::file_exists(tovel)) GTEST_SKIP() << "tovel not built at " << tovel;
  test_support::TempDir dir;
  struct Case {
    const char* name;
    Samples source;
    int channels;
  };
  Samples square;
  for (int i = 0; i < 22050; ++i) square.push_back(((i / 9) % 2) ? 32767 : -32768);
  const Case cases[] = {{"full-scale square", square, 1}, {"music-like stereo", music(22050, 2, 1.0), 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("played.mve");
    TMemorySound sound(pcm16_bytes(c.source), 2);
    write_test_movie(path, sound_format(22050, c.channels, 2, 15.0), sound, movie_info(15.0, 20), [](int) { return false; });
    const std::string dump = dir.file("dump");
    const auto r = test_support::run({tovel, "--fast", "--headless", "--quiet", "--dump=" + dump, path});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const Samples played = samples_of(test_support::read_file(dump + "/audio.pcm"));
    const TMveSound ours = read_mve_sound(test_support::read_file(path));
    ASSERT_EQ(ours.error, "");
    ASSERT_GE(played.size(), ours.wrapped.size());
    EXPECT_EQ(count_differences(Samples(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(ours.wrapped.size())),
                                ours.wrapped), 0u);
    for (std::size_t i = ours.wrapped.size(); i < played.size(); ++i) ASSERT_EQ(played[i], 0) << i;
  }
}

}  // namespace
