// -r: another frame rate, frames dropped or repeated at their times. The
// choice of frames against its definition and against FFmpeg's fps filter,
// and a movie whose clicks stay with their flashes at the new rate.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "input/frame_retiming.h"
#include "sound_chunks_test_kit.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The slot of source frame i by the definition, rounded to the nearest,
// halves away from zero, with exact integers.
std::int64_t slot_of(const TFrameRetiming& r, std::int64_t i) {
  const std::int64_t num = i * r.source_scale * r.rate;
  const std::int64_t den = r.source_rate * r.scale;
  return (2 * num + den) / (2 * den);
}

TEST(FrameRetiming, LastFrameOfEachSlotAgainstTheDefinition) {
  struct Case {
    std::int64_t rate, scale, count;
    double fps;
    std::int64_t frames;  // the new length
  };
  for (const Case& c : {Case{30, 1, 60, 12.0, 24}, Case{30000, 1001, 100, 25.0, 83}, Case{15, 1, 30, 24.0, 48},
                        Case{25, 1, 50, 75.0, 150}, Case{24, 1, 7, 29.97, 9}, Case{30, 1, 1, 2.0, 1}}) {
    const TFrameRetiming r = frame_retiming(c.rate, c.scale, c.count, c.fps);
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.scale) + " to " + std::to_string(c.fps));
    EXPECT_EQ(r.frame_count(), c.frames);
    for (std::int64_t k = 0; k < r.frame_count(); ++k) {
      std::int64_t want = 0;
      for (std::int64_t i = 0; i < c.count; ++i)
        if (slot_of(r, i) <= k) want = i;
      EXPECT_EQ(r.source_frame(k), want) << k;
    }
  }
}

// Frame i of the source is a solid colour of red level 4 i, so a decoded
// frame names its source frame (the 6-bit palette keeps the top six bits).
std::vector<int> source_frames_shown(const std::string& path) {
  std::string error;
  std::vector<int> shown;
  for (const Bytes& f : test_support::decode_frames(path, "rgb24", &error)) shown.push_back(f[0] >> 2);
  EXPECT_EQ(error, "") << path;
  return shown;
}

// The movie at the new rate shows the frames FFmpeg's fps filter picks, as
// many as it makes, at the asked timer; its sound (a click a second after the
// start) is heard with the frame that shows that second.
TEST(FrameRetiming, MovieShowsTheFramesOfFfmpegsFpsFilterInStepWithItsSound) {
  test_support::TempDir dir;
  const int width = 64, height = 32, frames = 60;
  Bytes raw;
  for (int i = 0; i < frames; ++i)
    for (int p = 0; p < width * height; ++p) raw.insert(raw.end(), {static_cast<std::uint8_t>(4 * i), 40, 90});
  test_support::write_file(dir.file("levels.rgb"), raw);
  const std::int32_t rate = 22050;
  sound_chunks_kit::Samples sound(static_cast<std::size_t>(2 * rate), 0);
  for (std::size_t i = 0; i < 200; ++i) sound[static_cast<std::size_t>(rate) + i] = static_cast<std::int16_t>(20000 * std::sin(i * 0.6));
  sound_chunks_kit::write_wav(dir.file("click.wav"), sound, rate, 1, 2);
  const std::string source = dir.file("levels.avi");
  ASSERT_TRUE(test_support::make_movie(source, {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "64x32", "-r", "30", "-i",
                                                dir.file("levels.rgb"), "-i", dir.file("click.wav"), "-c:v",
                                                "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}));
  for (const char* fps : {"12", "25", "29.97", "48"}) {
    SCOPED_TRACE(std::string("-r ") + fps);
    const std::string movie = dir.file("movie.mve");
    const auto run = test_support::run({QUARVEL_BIN, source, movie, "-old", "-r", fps});
    ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    const std::string filtered = dir.file("filtered.avi");
    ASSERT_TRUE(test_support::make_movie(filtered, {"-i", source, "-vf", std::string("fps=") + fps, "-an", "-c:v",
                                                    "rawvideo", "-pix_fmt", "bgr24"}));
    const std::vector<int> shown = source_frames_shown(movie);
    EXPECT_EQ(shown, source_frames_shown(filtered));
    EXPECT_NEAR(test_support::probe_video(movie).fps, std::stod(fps), 0.01);

    // The click, a second in, against the first frame showing source frame 30 or later.
    std::size_t flash = 0;
    while (flash < shown.size() && shown[flash] < 30) ++flash;
    const auto decoded = sound_chunks_kit::samples_of(test_support::decode_audio_s16(movie));
    std::size_t click = 0;
    while (click < decoded.size() && std::abs(decoded[click]) < 4000) ++click;
    ASSERT_LT(click, decoded.size());
    const double frame_seconds = 1.0 / std::stod(fps);
    EXPECT_NEAR(static_cast<double>(click) / rate, static_cast<double>(flash) * frame_seconds, frame_seconds);
    // And the whole two seconds of sound are there, as long as the pictures.
    EXPECT_NEAR(static_cast<double>(decoded.size()) / rate, static_cast<double>(shown.size()) * frame_seconds,
                frame_seconds);
  }
}

TEST(FrameRetiming, RateOutsideWhatTheTimerCountsIsRejected) {
  for (const char* fps : {"1.5", "0", "-5", "1001", "fast", ""}) {
    const auto r = test_support::run({QUARVEL_BIN, "movie.avi", "-r", fps});
    EXPECT_EQ(r.exit_status, 2) << fps;
    EXPECT_NE(r.err.find("quarvel: -r: "), std::string::npos) << r.err;
  }
}

}  // namespace
