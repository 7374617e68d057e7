// The conversion run in-process: the user's break and the decoded views.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

#include "console_break.h"
#include "conversion.h"
#include "run_report.h"
#include "test_support.h"

using namespace test_support;

namespace {

// Runs convert_movie and the break handler inside the test process, so a test can set the break
// flag itself and count frames through an observer. The clip from make_clip has ten frames of
// video and no sound. break_requested is shared by the whole process, so the tests that set it put
// it back to 0, or a later conversion in the same process would stop early.
std::string make_clip(const TempDir& dir, const char* source = "testsrc=size=64x48:rate=10:duration=1") {
  const std::string path = dir.file("clip.avi");
  EXPECT_TRUE(make_movie(path, {"-f", "lavfi", "-i", source, "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  return path;
}

}  // namespace

TEST(ConversionRun, BreakSignalSetsTheFlagAndSaysSo) {
  install_console_break_handler();
  break_requested = 0;
  // The descriptor is swapped rather than a stream object, so the capture sees what reaches
  // descriptor 1 by whatever route. The duplicate has to be taken first, since dup2 closes the old
  // target.
  int saved_stdout = dup(STDOUT_FILENO);
  TempDir dir;
  FILE* capture = std::fopen(dir.file("out.txt").c_str(), "w+");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), STDOUT_FILENO);
  std::raise(SIGINT);  // handled: the process goes on
  dup2(saved_stdout, STDOUT_FILENO);
  close(saved_stdout);
  std::fclose(capture);
  EXPECT_EQ(break_requested, 1);
  const Bytes said = read_file(dir.file("out.txt"));
  EXPECT_EQ(std::string(said.begin(), said.end()), "\nBreak signalled. Terminating.");
  break_requested = 0;
}

TEST(ConversionRun, BreakBeforePass2StopsAfterOneCompleteFrame) {
  for (const bool old_method : {false, true}) {
    TempDir dir;
    TRunSettings settings;
    settings.input_name = settings.sound_name = make_clip(dir);
    settings.output_name = dir.file("out.mve");
    settings.old_method = old_method;
    settings.wait_at_end = true;  // no prompt after a break: the test would hang on it otherwise
    break_requested = 1;          // as if pressed during pass 1
    int frames_seen = 0;
    TFrameObserver observer;
    observer.after_frame = [&](const std::uint8_t*, std::int32_t, std::int32_t, const std::uint8_t*) {
      ++frames_seen;
    };
    EXPECT_EQ(convert_movie(settings, std::cout, &observer), exit_user_break);
    break_requested = 0;
    EXPECT_EQ(frames_seen, 1);
    // The palette must still be there: a break seen this early lets pass 1 finish and takes effect
    // in pass 2.
    EXPECT_TRUE(file_exists(dir.file("out.pal")));
    const VideoInfo info = probe_video(dir.file("out.mve"));
    EXPECT_EQ(info.frames, 1);
    EXPECT_EQ(decode_warnings(dir.file("out.mve")), "");
    // The file ends with the closing chunks.
    const Bytes movie = read_file(dir.file("out.mve"));
    // end() - 16 is valid only if the movie has at least 16 bytes, so this check has to abort the
    // test first.
    ASSERT_GT(movie.size(), 16u);
    EXPECT_EQ(Bytes(movie.end() - 16, movie.end()), (Bytes{8, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 5, 0}));
  }
}

TEST(ConversionRun, PerFramePalettesWithoutTheOldMethodFallBackToOnePalette) {
  TempDir dir;
  TRunSettings settings;
  settings.input_name = settings.sound_name = make_clip(dir);
  settings.output_name = dir.file("out.mve");
  settings.per_frame_palette = true;
  ASSERT_EQ(convert_movie(settings, std::cout), exit_success);
  EXPECT_TRUE(file_exists(dir.file("out.pal")));
  const Bytes movie = read_file(dir.file("out.mve"));
  ASSERT_GT(movie.size(), 56u);
  EXPECT_EQ(movie[54], 0x0C);  // the one set_palette of the set-up chunk
  EXPECT_EQ(movie[55], 0x00);
}
