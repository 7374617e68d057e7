// Sound through the whole converter: movies made by ffmpeg, converted by
// quarvel, read back by FFmpeg. The sound that belongs to a frame must be
// heard with that frame, with and without -start; every format decodes
// cleanly to what the coder predicted; -ns leaves the sound out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using namespace sound_chunks_kit;

constexpr int width = 128, height = 96;  // small pictures keep the conversions quick

struct Converted {
  test_support::CommandResult run;
  std::string mve;
};

Converted convert(const test_support::TempDir& dir, const std::string& input, std::vector<std::string> options) {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), options.begin(), options.end());
  const std::string mve = dir.file("out.mve");
  argv.push_back(input);
  argv.push_back(mve);
  return {test_support::run(argv, dir.path()), mve};
}

std::string frame_list(const std::set<int>& frames) {
  std::string expr;
  for (int f : frames) {
    if (!expr.empty()) expr += '+';
    expr += "eq(n," + std::to_string(f) + ")";
  }
  return expr;
}

// A movie whose picture flashes white on the given frames and whose sound
// clicks at the start of the same frames; sound PCM of the given format.
std::string flash_movie(const test_support::TempDir& dir, const std::set<int>& flashes, int frames, int fps, int rate,
                        int channels, int bytes_per_sample) {
  Samples sound(static_cast<std::size_t>(frames) * rate / fps * channels, 0);
  for (int f : flashes) {
    const std::size_t at = static_cast<std::size_t>(f) * rate / fps;
    for (std::size_t i = 0; i < 300; ++i)
      for (int c = 0; c < channels; ++c)
        sound[(at + i) * channels + c] = static_cast<std::int16_t>(20000 * std::sin(static_cast<double>(i) * 0.5));
  }
  const std::string wav = dir.file("clicks.wav");
  write_wav(wav, sound, rate, channels, bytes_per_sample);
  const std::string movie = dir.file("flash.avi");
  const std::string pictures = dir.file("flash_pictures.avi");
  const std::string video = "color=c=black:size=" + std::to_string(width) + "x" + std::to_string(height) +
                            ":rate=" + std::to_string(fps) + ":duration=" + std::to_string(double(frames) / fps) +
                            ",drawbox=c=white:t=fill:enable='" + frame_list(flashes) + "'";
  // The pictures first, then both streams copied whole: stopping one run at
  // the last picture would cut the sound wherever ffmpeg's input threads had
  // got to, and a click near the end could go missing.
  EXPECT_TRUE(test_support::make_movie(pictures, {"-f", "lavfi", "-i", video, "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                                                  "-frames:v", std::to_string(frames)}));
  EXPECT_TRUE(test_support::make_movie(movie, {"-i", pictures, "-i", wav, "-map", "0:v", "-map", "1:a", "-c", "copy"}));
  return movie;
}

std::set<int> flashes_seen(const std::string& mve) {
  std::string error;
  const auto pictures = test_support::decode_frames(mve, "gray", &error);
  EXPECT_EQ(error, "");
  std::set<int> seen;
  for (std::size_t f = 0; f < pictures.size(); ++f)
    if (pictures[f][pictures[f].size() / 2 + width / 2] > 128) seen.insert(static_cast<int>(f));
  return seen;
}

// Frames (at the movie's rate) where a click starts in FFmpeg's decoded sound.
std::set<int> clicks_heard(const std::string& mve, int rate, int channels, double fps) {
  std::string error;
  const Samples decoded = samples_of(test_support::decode_audio_s16(mve, &error));
  EXPECT_EQ(error, "");
  std::set<int> heard;
  std::size_t quiet = 100000;
  for (std::size_t i = 0; i < decoded.size(); i += static_cast<std::size_t>(channels)) {
    const bool loud = std::abs(decoded[i]) > 4000;
    if (loud && quiet >= 1000) heard.insert(static_cast<int>(std::lround(static_cast<double>(i / channels) * fps / rate)));
    quiet = loud ? 0 : quiet + 1;
  }
  return heard;
}

#define REQUIRE_QUARVEL() ASSERT_TRUE(test_support::file_exists(QUARVEL_BIN)) << "quarvel not built: " << QUARVEL_BIN

// Clicks land on their flashes through the converter, from the first frame
// and from -start; the sound runs on past the last frame by the preload only.
TEST(SoundEndToEnd, ClicksStayWithTheirFlashes) {
  REQUIRE_QUARVEL();
  test_support::TempDir dir;
  const int fps = 15, frames = 60, rate = 22050;
  const std::set<int> flashes = {2, 9, 23, 24, 40, 51};
  const std::string movie = flash_movie(dir, flashes, frames, fps, rate, 1, 2);

  const Converted whole = convert(dir, movie, {});
  ASSERT_EQ(whole.run.exit_status, 0) << whole.run.out << whole.run.err;
  EXPECT_EQ(test_support::decode_warnings(whole.mve), "");
  EXPECT_EQ(flashes_seen(whole.mve), flashes);
  EXPECT_EQ(clicks_heard(whole.mve, rate, 1, fps), flashes);

  // The old method carries the same sound the same way.
  const Converted fast = convert(dir, movie, {"-old"});
  ASSERT_EQ(fast.run.exit_status, 0) << fast.run.out << fast.run.err;
  EXPECT_EQ(test_support::decode_warnings(fast.mve), "");
  EXPECT_EQ(flashes_seen(fast.mve), flashes);
  EXPECT_EQ(clicks_heard(fast.mve, rate, 1, fps), flashes);

  const int start = 20;
  const Converted later = convert(dir, movie, {"-start", std::to_string(start)});
  ASSERT_EQ(later.run.exit_status, 0) << later.run.out << later.run.err;
  EXPECT_EQ(test_support::decode_warnings(later.mve), "");
  std::set<int> shifted;
  for (int f : flashes)
    if (f >= start) shifted.insert(f - start);
  EXPECT_EQ(flashes_seen(later.mve), shifted);
  EXPECT_EQ(clicks_heard(later.mve, rate, 1, fps), shifted);

  // A range that ends before the movie: the preload's second of sound past
  // the last frame may still carry the next click, but nothing moves.
  const Converted part = convert(dir, movie, {"-start", "5", "-len", "30"});
  ASSERT_EQ(part.run.exit_status, 0) << part.run.out << part.run.err;
  EXPECT_EQ(flashes_seen(part.mve), (std::set<int>{4, 18, 19}));
  const auto heard = clicks_heard(part.mve, rate, 1, fps);
  EXPECT_EQ(heard, (std::set<int>{4, 18, 19, 35}));  // frame 40 of the source lies in the extra second
}

struct FormatCase {
  int rate, channels, bytes_per_sample;
};

// 8- and 16-bit, mono and stereo, 11025 to 48000 Hz: FFmpeg decodes each
// movie's sound with no complaint to exactly the coder's predicted samples
// (8-bit: the source bytes themselves); clicks stay on their flashes.
TEST(SoundEndToEnd, EveryFormatDecodesCleanly) {
  REQUIRE_QUARVEL();
  const FormatCase cases[] = {{11025, 1, 1}, {22050, 2, 1}, {11025, 2, 2}, {44100, 2, 2}, {48000, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch " +
                 std::to_string(8 * c.bytes_per_sample) + " bit");
    test_support::TempDir dir;
    const int fps = 12, frames = 24;
    const std::set<int> flashes = {3, 14};
    const std::string movie = flash_movie(dir, flashes, frames, fps, c.rate, c.channels, c.bytes_per_sample);
    const Converted out = convert(dir, movie, {});
    ASSERT_EQ(out.run.exit_status, 0) << out.run.out << out.run.err;
    EXPECT_EQ(test_support::decode_warnings(out.mve), "");
    const TMveSound ours = read_mve_sound(test_support::read_file(out.mve));
    ASSERT_EQ(ours.error, "");
    EXPECT_EQ(ours.rate, c.rate);
    EXPECT_EQ(ours.channels, c.channels);
    EXPECT_EQ(ours.sixteen_bits, c.bytes_per_sample == 2);
    const Samples decoded = samples_of(test_support::decode_audio_s16(out.mve));
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::min(decoded.size(), ours.wrapped.size()); ++i) differing += decoded[i] != ours.wrapped[i];
    EXPECT_EQ(decoded.size(), ours.wrapped.size());
    EXPECT_EQ(differing, 0u) << "samples where FFmpeg departs from the coder's predictor";
    EXPECT_EQ(clicks_heard(out.mve, c.rate, c.channels, fps), flashes);
  }
}

// A sound track shorter than the movie: sound, then silence-only chunks; -ns:
// no sound at all.
TEST(SoundEndToEnd, ShortTrackAndNoSound) {
  REQUIRE_QUARVEL();
  test_support::TempDir dir;
  const std::string wav = dir.file("short.wav");
  write_wav(wav, music(22050, 1, 0.5), 22050, 1, 2);
  const std::string movie = dir.file("short.avi");
  ASSERT_TRUE(test_support::make_movie(movie, {"-f", "lavfi", "-i", "testsrc=size=128x96:rate=15:duration=3", "-i",
                                               wav, "-map", "0:v", "-map", "1:a", "-c:v", "rawvideo", "-pix_fmt",
                                               "bgr24", "-c:a", "copy"}));
  const Converted out = convert(dir, movie, {});
  ASSERT_EQ(out.run.exit_status, 0) << out.run.out << out.run.err;
  EXPECT_EQ(test_support::decode_warnings(out.mve), "");
  const TMveSound ours = read_mve_sound(test_support::read_file(out.mve));
  ASSERT_EQ(ours.error, "");
  // 0.5 s at 15 fps: chunks 0..7 carry sound (the last one padded), then 14 + 45 - 8 silent ones.
  EXPECT_EQ(ours.sample_chunks, 8);
  EXPECT_EQ(ours.silence_only, 14 + 45 - 8);
  for (std::size_t i = 0; i < ours.sequence.size(); ++i) ASSERT_EQ(ours.sequence[i], i);
  const Samples decoded = samples_of(test_support::decode_audio_s16(out.mve));
  EXPECT_EQ(decoded, ours.wrapped);

  const Converted quiet = convert(dir, movie, {"-ns"});
  ASSERT_EQ(quiet.run.exit_status, 0) << quiet.run.out << quiet.run.err;
  EXPECT_EQ(test_support::decode_warnings(quiet.mve), "");
  const TMveSound none = read_mve_sound(test_support::read_file(quiet.mve));
  EXPECT_EQ(none.rate, 0) << "no audio_setup chunk";
  EXPECT_EQ(none.sample_chunks + none.silence_only, 0);
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                                        "stream=index", "-of", "csv=p=0", quiet.mve});
  EXPECT_EQ(probe.out, "");
}

// Real footage through the converter: its compressed sound track is decoded
// by the sound source, coded, and FFmpeg's reading of the movie matches the
// coder's predictor; the fidelity against the clip's own sound is reported.
TEST(SoundEndToEnd, RealFootageSignalToNoise) {
  REQUIRE_QUARVEL();
  const std::string media = test_support::shared_media_dir();
  if (media.empty()) GTEST_SKIP() << "shared media folder missing: real-footage check skipped";
  const std::string clip = media + "/realshort.mp4";
  test_support::TempDir dir;
  const Converted out = convert(dir, clip, {});
  ASSERT_EQ(out.run.exit_status, 0) << out.run.out << out.run.err;
  EXPECT_EQ(test_support::decode_warnings(out.mve), "");
  const TMveSound ours = read_mve_sound(test_support::read_file(out.mve));
  ASSERT_EQ(ours.error, "");
  std::string error;
  const Samples decoded = samples_of(test_support::decode_audio_s16(out.mve, &error));
  ASSERT_EQ(error, "");
  EXPECT_EQ(decoded, ours.wrapped);
  const Samples source = samples_of(test_support::decode_audio_s16(clip, &error));
  ASSERT_EQ(error, "");
  ASSERT_GE(decoded.size(), source.size());
  const double snr = snr_db(source, decoded);
  std::printf("SNR real footage through quarvel (%d Hz, %d ch): %.2f dB\n", ours.rate, ours.channels, snr);
  EXPECT_GT(snr, 25.0);
}

// The rate control counts the sound of each chunk: with about 44 kB/s of
// compressed sound under a 100 kB/s limit the whole movie keeps the limit,
// the pictures getting what the sound leaves.
TEST(SoundEndToEnd, RateLimitCountsTheSound) {
  REQUIRE_QUARVEL();
  test_support::TempDir dir;
  const std::string movie = dir.file("rate.avi");
  ASSERT_TRUE(test_support::make_movie(movie, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=15:duration=4", "-f",
                                               "lavfi", "-i", "sine=f=440:r=22050:d=4", "-ac", "2", "-c:v",
                                               "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  const Converted out = convert(dir, movie, {"-rate", "100"});
  ASSERT_EQ(out.run.exit_status, 0) << out.run.out << out.run.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out.run.out, m, std::regex(R"(\n (\d+) bytes/sec\.)"))) << out.run.out;
  const double rate = std::stod(m[1]);
  EXPECT_LE(rate, 1.03 * 102400) << "the sound was not counted against the limit";
  EXPECT_GE(rate, 0.85 * 102400);
  const TMveSound ours = read_mve_sound(test_support::read_file(out.mve));
  EXPECT_EQ(ours.error, "");
  EXPECT_EQ(ours.channels, 2);
  EXPECT_EQ(ours.sample_chunks, 60);  // 4 s of sound in 60 chunks of the 14 + 60
}

}  // namespace
