/*
 * Checks the helpers behind a conversion's report: output names, the range of frames, the closing
 * statistics and the progress numbers. Settings and statistics are filled in by hand and passed
 * straight to the function under test, so no movie is needed. Expected texts are whole literals,
 * so a change in wording, rounding or line order fails here.
 */
#include "run_report.h"

#include <gtest/gtest.h>

// A dot starts an extension when it lies in the last path part: dir.d/noext gains .mve, while
// clip.v2.mp4 loses .mp4 alone. derive_output_name drops the folder, change_extension keeps it.
TEST(RunReport, OutputAndPaletteNames) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"intro.avi", "intro.mve"},
      {"/movies/intro.avi", "intro.mve"},
      {"movies/clip.v2.mp4", "clip.v2.mve"},
      {"noext", "noext.mve"},
      {"dir.d/noext", "noext.mve"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_output_name(c.input), c.output) << c.input;
  EXPECT_EQ(change_extension("intro.mve", ".pal"), "intro.pal");
  EXPECT_EQ(change_extension("out/intro.mve", ".act"), "out/intro.act");
  EXPECT_EQ(change_extension("out.d/movie", ".pal"), "out.d/movie.pal");
}

TEST(RunReport, FrameRangeRules) {
  struct Case {
    std::int32_t start, end, count;  // -1: option not given
    std::int32_t first, last;
  };
  // A 300-frame movie starting at frame 0.
  const Case cases[] = {
      {-1, -1, -1, 0, 299},
      {10, 10, -1, 10, 299},   // the end must be greater than the start
      {10, 11, -1, 10, 11},
      {-1, 20, -1, 0, 20},     // -1 < 20
      {500, -1, -1, 0, 299},   // start beyond the last frame falls back
      {-1, -1, 0, 0, 299},     // -len 0 is ignored
      {-1, -1, -5, 0, 299},    // so is a negative one
      {-1, -1, 1000, 0, 299},  // clipped to the last frame
      {5, -1, 10, 5, 14},
      {-1, 400, -1, 0, 299},
      {2147483647, -1, 2147483647, 0, 299},  // no wrap-around
  };
  for (const Case& c : cases) {
    TRunSettings s;
    s.start_frame = c.start;
    s.end_frame = c.end;
    s.frame_count = c.count;
    // Both ends are inclusive: start 5 with length 10 gives 5 + 10 - 1 = 14.
    const TFrameRange r = frame_range(s, 0, 300);
    EXPECT_EQ(r.first, c.first) << c.start << " " << c.end << " " << c.count;
    EXPECT_EQ(r.last, c.last) << c.start << " " << c.end << " " << c.count;
  }
  TRunSettings none;
  EXPECT_EQ(frame_range(none, 0, 0).frames(), 0);  // a movie without frames
  const TFrameRange shifted = frame_range(none, 3, 10);
  EXPECT_EQ(shifted.first, 3);
  EXPECT_EQ(shifted.last, 12);
}

TEST(RunReport, StatisticsLines) {
  TRunStatistics s;
  s.frames_coded = 30;
  s.video_bytes = 300000;
  s.bytes_written = 320000;
  s.bytes_before_frames = 1000;
  s.frames_per_second = 15;
  s.width = 320;
  s.height = 240;
  s.store_bytes = 1200 * 1020;
  s.peak_store_bytes = 500000;
  s.pass2_seconds = 2.6;
  s.total_error = 25;
  s.total_energy = 10000;
  // A frame averages 300000 / 30 = 10000 bytes, and 10000 / (320 * 240) is 13.02%. The rate leaves
  // out bytes_before_frames and 16 bytes more: (320000 - 1000 - 16) * 15 / 30 = 159492. The
  // relative error is a root: sqrt(25 / 10000) = 5%.
  EXPECT_EQ(statistics_text(s),
            "MVE file size: 320000 bytes.\n"
            "Avg. frame len: 10000.00 bytes (13.02% of original)\n"
            " 159492 bytes/sec.\n"
            "Compressor buffer size: 1224000\n"
            "     peak buffer usage: 500000\n"
            "Pass 2 time: 3 seconds\n"
            "Relative error: 5.00%\n");
  // The other fields keep their values, yet the old method's text has no buffer or error lines.
  s.old_method = true;
  s.frames_split = 2;
  s.bytes_before_frames = 0;
  EXPECT_EQ(statistics_text(s),
            "MVE file size: 320000 bytes.\n"
            "Avg. frame len: 10000.00 bytes (13.02% of original)\n"
            " 159992 bytes/sec.\n"
            "2 frames did not fit in limit of 44000 bytes and were split\n"
            "Pass 2 time: 3 seconds\n");
}

TEST(RunReport, StatisticsOfARunWithoutFramesDoNotDivideByZero) {
  TRunStatistics s;
  s.bytes_written = 1000;
  // 1000 - 984 leaves just the 16 bytes that the rate does not count.
  s.bytes_before_frames = 984;
  s.width = 320;
  s.height = 240;
  EXPECT_EQ(statistics_text(s),
            "MVE file size: 1000 bytes.\n"
            "Avg. frame len: 0.00 bytes (0.00% of original)\n"
            " 0 bytes/sec.\n"
            "Compressor buffer size: 0\n"
            "     peak buffer usage: 0\n"
            "Pass 2 time: 0 seconds\n"
            "Relative error: 0.00%\n");
}

TEST(RunReport, ProgressNumbersEvery50OldAnd25New) {
  std::string old_method, default_method;
  // Starting at 10 shows that the frame number itself decides, not the count since the start: 25
  // is printed, not 35.
  for (int frame = 10; frame <= 130; ++frame) {
    old_method += progress_text(true, frame);
    default_method += progress_text(false, frame);
  }
  EXPECT_EQ(old_method, "50 100 ");
  EXPECT_EQ(default_method, "25 50 75 100 125 ");
}
