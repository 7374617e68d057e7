/*
 * Checks the helpers against results known in advance: a generated red clip is probed and decoded,
 * and a small shell script exercises run() on all three streams and the exit status.
 */
#include "test_support.h"

#include <gtest/gtest.h>

using namespace test_support;

// The helpers are the eyes of every end-to-end test: check that they see.
TEST(TestSupport, MakesProbesAndDecodesAMovie) {
  TempDir dir;
  const std::string movie = dir.file("m.avi");
  ASSERT_TRUE(make_movie(movie, {"-f", "lavfi", "-i", "color=c=red:size=32x16:rate=10:duration=0.5", "-c:v",
                                 "rawvideo", "-pix_fmt", "bgr24"}));
  const VideoInfo info = probe_video(movie);
  EXPECT_EQ(info.width, 32);
  EXPECT_EQ(info.height, 16);
  // Half a second at 10 frames a second.
  EXPECT_EQ(info.frames, 5);
  EXPECT_DOUBLE_EQ(info.fps, 10.0);
  const auto frames = decode_frames(movie);
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_EQ(frames[0].size(), 32u * 16 * 3);
  // In rgb24 byte 0 is red and byte 1 green.
  EXPECT_GT(frames[0][0], 200);  // red
  EXPECT_LT(frames[0][1], 50);
  EXPECT_EQ(decode_warnings(movie), "");
}

TEST(TestSupport, RunReportsStatusAndStreams) {
  // The script joins "out" to the word it reads, so "output" proves that standard input arrived.
  const auto r = run({"sh", "-c", "read x; echo out$x; echo err >&2; exit 3"}, "", "put\n");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.out, "output\n");
  EXPECT_EQ(r.err, "err\n");
}
