// quarvel's default method end to end: movies made with ffmpeg and a real
// clip are converted, FFmpeg decodes the result cleanly, the pictures stay
// close to the source, and the rate control keeps its promise ("-rate" per
// second, "-size" for the whole file).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "movie_chunks_test_kit.h"
#include "mve/mve_writer.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

struct MovieFacts {
  std::vector<std::int32_t> frame_chunk_bytes;  // each video_frame chunk, header included
  std::set<int> codes;                          // block codes of all decoding maps
};

MovieFacts read_movie(const std::string& path) {
  MovieFacts facts;
  std::vector<movie_chunks_kit::Chunk> chunks;
  std::string error;
  EXPECT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(path), chunks, error)) << error;
  for (const auto& chunk : chunks) {
    if (chunk.kind != video_frame) continue;
    std::int32_t bytes = 4;
    for (const auto& op : chunk.opcodes) {
      bytes += 4 + static_cast<std::int32_t>(op.payload.size());
      if (op.type == decoding_map)
        for (std::uint8_t b : op.payload) {
          facts.codes.insert(b & 15);
          facts.codes.insert(b >> 4);
        }
    }
    facts.frame_chunk_bytes.push_back(bytes);
  }
  return facts;
}

// Mean PSNR (over all frames, all components) of the decoded movie against
// the source, both decoded by FFmpeg to rgb24 at the source's size.
double psnr(const std::string& movie, const std::string& source, int width, int height) {
  std::string error;
  const auto decoded = test_support::decode_frames(movie, "rgb24", &error);
  const auto original = test_support::decode_frames(source, "rgb24", &error);
  EXPECT_FALSE(decoded.empty()) << error;
  // The movie is centred in the padded picture; the movie's area is compared.
  const test_support::VideoInfo padded = test_support::probe_video(movie);
  return test_support::centred_psnr(decoded, padded.width, padded.height, original, width, height);
}

// The largest deviation of the bytes of any n consecutive frame chunks (one
// second) from rate.
std::int32_t worst_second(const std::vector<std::int32_t>& chunk_bytes, int n, std::int32_t rate) {
  std::int32_t worst = 0;
  for (std::size_t start = 0; start + static_cast<std::size_t>(n) <= chunk_bytes.size(); ++start) {
    std::int32_t sum = 0;
    for (int k = 0; k < n; ++k) sum += chunk_bytes[start + static_cast<std::size_t>(k)];
    worst = std::max(worst, std::abs(sum - rate));
  }
  return worst;
}

test_support::CommandResult quarvel(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<std::string> argv = {QUARVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::run(argv, cwd);
}

}  // namespace

// A synthetic scene: a test pattern with moving parts over a two-colour
// cellular automaton and a band of noise; lossless in AVI, 384 pixels wide
// (a multiple of 64, so FFmpeg's rows have no padding).
TEST(EncoderConversion, SyntheticSceneDecodesCleanlyWithManyCodes) {
  test_support::TempDir dir;
  const std::string source = dir.file("scene.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "testsrc2=size=384x96:rate=15:duration=1",
               "-f", "lavfi", "-i", "life=size=384x64:rate=15:mold=10:ratio=0.3:death_color=#203040:life_color=#e0c020",
               // 2x2 cells of noise, a checkerboard whose colours change, and noise
               "-f", "lavfi", "-i", "nullsrc=size=192x16:rate=15,geq=random(1)*255:random(2)*255:random(3)*255,scale=384x32:flags=neighbor",
               "-f", "lavfi", "-i", "nullsrc=size=384x32:rate=15,geq=r='if(mod(X+Y,2),128+100*sin(N/2),30)':g='if(mod(X+Y,2),60,200)':b=90",
               "-f", "lavfi", "-i", "nullsrc=size=384x32:rate=15,geq=random(1)*255:random(2)*255:128",
               "-filter_complex", "[0][1][2][3][4]vstack=inputs=5,format=bgr24", "-t", "1", "-c:v", "rawvideo"}));
  std::set<int> all_codes;
  for (const bool high_quality : {false, true}) {
    SCOPED_TRACE(high_quality ? "-hq" : "default");
    std::vector<std::string> args = {source, "scene.mve"};
    if (high_quality) args.push_back("-hq");
    const auto r = quarvel(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Relative error: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    const std::string movie = dir.file("scene.mve");
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    const auto info = test_support::probe_video(movie);
    EXPECT_EQ(info.frames, 15);
    const MovieFacts facts = read_movie(movie);
    EXPECT_EQ(facts.frame_chunk_bytes.size(), 15u);
    all_codes.insert(facts.codes.begin(), facts.codes.end());
    if (high_quality) {
      EXPECT_TRUE(facts.codes.count(0x4)) << "no motion copy with -hq";
    }
    EXPECT_GT(psnr(movie, source, 384, 256), 22.0);
  }
  for (int code : {0x0, 0x1, 0x4, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF})
    EXPECT_TRUE(all_codes.count(code)) << "code " << code << " never used";
  for (int code : {0x2, 0x3, 0x5, 0x6}) EXPECT_FALSE(all_codes.count(code)) << "code " << code;
}

// A pan (the picture moves 2 pixels left and 1 up a frame) at a low rate: with
// -refine the blocks follow it with the motion copy, which the default method
// never uses, and the movie decodes cleanly and much closer to the source.
TEST(EncoderConversion, RefinedRunFollowsAPanWithNearMotion) {
  test_support::TempDir dir;
  const std::string source = dir.file("pan.avi");
  ASSERT_TRUE(test_support::make_movie(
      source, {"-f", "lavfi", "-i", "testsrc2=size=320x160:rate=15:duration=1", "-vf",
               "crop=256:128:x=2*n:y=n,format=bgr24", "-c:v", "rawvideo"}));
  double quality[2] = {0, 0};
  for (const bool refined : {false, true}) {
    SCOPED_TRACE(refined ? "-refine" : "default");
    std::vector<std::string> args = {source, "pan.mve", "-ns", "-rate", "60"};
    if (refined) args.push_back("-refine");
    const auto r = quarvel(args, dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string movie = dir.file("pan.mve");
    EXPECT_EQ(test_support::decode_warnings(movie), "");
    EXPECT_EQ(read_movie(movie).codes.count(0x4), refined ? 1u : 0u);
    quality[refined] = psnr(movie, source, 256, 128);
  }
  EXPECT_GT(quality[1], quality[0] + 2.0) << quality[0] << " dB, refined " << quality[1] << " dB";
}

// Real footage with sound: every second of frame chunks stays near the rate,
// a size limit holds for the whole file, and the pictures stay close.
TEST(EncoderConversion, RealClipKeepsRateAndSize) {
  const std::string media = test_support::shared_media_dir();
  if (media.empty()) GTEST_SKIP() << "shared media folder missing: real-clip check skipped";
  const std::string clip = media + "/realshort.mp4";
  test_support::TempDir dir;

  const auto r = quarvel({clip, "rate.mve", "-rate", "150"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
  const std::string movie = dir.file("rate.mve");
  EXPECT_EQ(test_support::decode_warnings(movie), "");
  const MovieFacts facts = read_movie(movie);
  ASSERT_GE(facts.frame_chunk_bytes.size(), 30u);
  // 30 frames a second: one second is 30 frame chunks.
  EXPECT_LE(worst_second(facts.frame_chunk_bytes, 30, 150 * 1024), 150 * 1024 / 20);  // within 5%
  EXPECT_GT(psnr(movie, clip, 320, 240), 27.0);

  const auto s = quarvel({clip, "size.mve", "-size", "1"}, dir.path());
  ASSERT_EQ(s.exit_status, 0) << s.out << s.err;
  const auto size = test_support::read_file(dir.file("size.mve")).size();
  EXPECT_LE(size, 1048576u);
  EXPECT_GT(size, 1048576u * 9 / 10);  // the limit is used, not wasted
  EXPECT_EQ(test_support::decode_warnings(dir.file("size.mve")), "");
}
