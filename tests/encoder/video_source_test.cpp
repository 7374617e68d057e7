// The video source: descriptions, work pictures against FFmpeg's own decoding,
// frame numbering and seeking, and broken inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <iostream>
#include <sstream>

#include "coder_frame_check.h"
#include "console/console_preview.h"
#include "input/media_input.h"
#include "video_source_test_kit.h"
#include "test_support.h"
#include "input/video_source.h"

using video_source_kit::Bytes;
using video_source_kit::TRgb;
using test_support::TempDir;

namespace {

using video_source_kit::TOpened;

// Opens a movie without its sound, so that only the video lines are printed.
std::unique_ptr<TOpened> open_video(const std::string& path) {
  // no_sound has to be set before the open, because the open already prints the sound lines. With
  // it the console ends in "Ignoring soundtrack." and the expected texts need no sound
  // description.
  auto o = std::make_unique<TOpened>();
  o->settings.no_sound = true;
  // A failed open is not reported here: ok and error are kept in the result, and each test decides
  // whether a refusal is what it wants.
  o->ok = video_source_kit::try_open(o->source, path, path, o->error);
  return o;
}

// The arguments stay text, so a rate can be a fraction such as "30000/1001" that FFmpeg reads
// exactly. The number of frames is rate times duration: "15" and "1" give 15, "25/2" and "2" give
// 25.
std::vector<std::string> lavfi(const std::string& size, const std::string& rate, const std::string& duration) {
  return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate + ":duration=" + duration};
}

// The order matters: FFmpeg applies options to the file named next, so the codec options in b must
// follow the input in a to count for the output.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Adds the heading and line ends around three lines given without them. The result is compared
// exactly, so a line's own spacing must be right in the caller.
std::string description(const std::string& frames_line, const std::string& size_line, const std::string& format_line) {
  return "Input video stream info:\n" + frames_line + "\n" + size_line + "\n" + format_line + "\n";
}

// The extension of file selects FFmpeg's container. Several cases can share the name "a.avi"
// because each test run has its own directory. width and height are the movie's own size, before
// padding.
struct TMovieCase {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  std::string expected;  // the description lines
  int width, height;
};

// Test names show the case, not its bytes.
void PrintTo(const TMovieCase& c, std::ostream* os) { *os << c.name; }

// One entry for each pairing of container and codec, with the four-character code that the
// description must show: the same H.264 pictures are "H264" in AVI and Matroska but "avc1" in MP4.
std::vector<TMovieCase> movie_cases() {
  const std::string small = "    width: 100   height: 75";
  const std::string one_second = "    first frame: 0   15 frames  (1.00 seconds)";
  // code has four characters, so "raw " and "rle " keep their trailing space and leave five blanks
  // before "bits per pixel".
  auto fmt = [](const std::string& rate, const std::string& code, int bits) {
    return "    framerate: " + rate + " fps    picture format: " + code + "    bits per pixel: " + std::to_string(bits);
  };
  // The seconds shown are frames divided by rate. For the 30000/1001 case, 0.2 s holds 5.99 frame
  // times, which gives 6 frames, and 6 / 29.97 is again printed as 0.20.
  return {
      {"avi_bgr24", "a.avi", join(lavfi("100x75", "15", "1"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}),
       description(one_second, small, fmt("15.00", "raw ", 24)), 100, 75},
      {"avi_rgb555", "a.avi", join(lavfi("100x75", "15", "1"), {"-c:v", "rawvideo", "-pix_fmt", "rgb555le"}),
       description(one_second, small, fmt("15.00", "raw ", 16)), 100, 75},
      {"avi_mjpeg_ntsc", "a.avi",
       join(lavfi("630x470", "30000/1001", "0.2"), {"-c:v", "mjpeg", "-q:v", "3"}),
       description("    first frame: 0   6 frames  (0.20 seconds)", "    width: 630   height: 470",
                   fmt("29.97", "MJPG", 24)),
       630, 470},
      {"avi_mpeg4_half_rate", "a.avi", join(lavfi("100x75", "25/2", "2"), {"-c:v", "mpeg4", "-q:v", "2"}),
       description("    first frame: 0   25 frames  (2.00 seconds)", small, fmt("12.50", "FMP4", 24)), 100, 75},
      {"avi_h264", "a.avi", join(lavfi("100x75", "15", "1"), {"-c:v", "libx264", "-preset", "ultrafast"}),
       description(one_second, small, fmt("15.00", "H264", 24)), 100, 75},
      {"mp4_h264", "a.mp4", join(lavfi("630x470", "15", "1"), {"-c:v", "libx264", "-preset", "ultrafast"}),
       description(one_second, "    width: 630   height: 470", fmt("15.00", "avc1", 24)), 630, 470},
      {"mkv_h264", "a.mkv", join(lavfi("100x75", "15", "1"), {"-c:v", "libx264", "-preset", "ultrafast"}),
       description(one_second, small, fmt("15.00", "H264", 24)), 100, 75},
      {"webm_vp9", "a.webm", join(lavfi("100x75", "15", "1"), {"-c:v", "libvpx-vp9", "-deadline", "realtime"}),
       description(one_second, small, fmt("15.00", "VP90", 24)), 100, 75},
      {"webm_vp8", "a.webm", join(lavfi("100x75", "15", "1"), {"-c:v", "libvpx"}),
       description(one_second, small, fmt("15.00", "VP80", 24)), 100, 75},
      {"mpeg_ts", "a.ts", join(lavfi("100x75", "25", "0.6"), {"-c:v", "mpeg2video", "-q:v", "2"}),
       description("    first frame: 0   15 frames  (0.60 seconds)", small, fmt("25.00", "mpg2", 24)), 100, 75},
      // Bare streams state no length: their pictures are counted.
      {"bare_h264", "a.h264", join(lavfi("100x75", "15", "1"), {"-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"}),
       description(one_second, small, fmt("15.00", "H264", 24)), 100, 75},
      {"bare_mjpeg", "a.mjpeg", join(lavfi("100x75", "25", "0.6"), {"-c:v", "mjpeg", "-f", "mjpeg"}),
       description("    first frame: 0   15 frames  (0.60 seconds)", small, fmt("25.00", "MJPG", 24)), 100, 75},
      {"mov_qtrle", "a.mov", join(lavfi("100x75", "15", "1"), {"-c:v", "qtrle"}),
       description(one_second, small, fmt("15.00", "rle ", 24)), 100, 75},
      // Pictures that name their colour matrix (BT.709) or range: in the
      // codec's own header, and full range in the container's alone.
      {"mp4_h264_bt709", "a.mp4",
       join(lavfi("100x75", "15", "1"), {"-vf", "scale=out_color_matrix=bt709,format=yuv444p", "-colorspace", "bt709",
                                         "-c:v", "libx264", "-preset", "ultrafast"}),
       description(one_second, small, fmt("15.00", "avc1", 24)), 100, 75},
      {"mkv_ffv1_bt709_full_range", "a.mkv",
       join(lavfi("100x75", "15", "1"), {"-vf", "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p",
                                         "-colorspace", "bt709", "-color_range", "pc", "-c:v", "ffv1"}),
       description(one_second, small, fmt("15.00", "FFV1", 24)), 100, 75},
      {"mkv_ffv1_full_range", "a.mkv",
       join(lavfi("100x75", "15", "1"), {"-vf", "scale=out_range=pc,format=yuv420p", "-color_range", "pc", "-c:v", "ffv1"}),
       description(one_second, small, fmt("15.00", "FFV1", 24)), 100, 75},
  };
}

class MovieCases : public ::testing::TestWithParam<TMovieCase> {};

// Opens each generated movie and holds the printed description, the published sizes and every
// picture against FFmpeg. Each frame is fetched twice, as a work picture and by the coder's own
// path, and both must hold the same movie.
TEST_P(MovieCases, DescriptionAndWorkPicturesMatchFFmpeg) {
  const TMovieCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.file(c.file);
  ASSERT_TRUE(test_support::make_movie(path, c.args)) << c.name;
  auto o = open_video(path);
  ASSERT_TRUE(o->ok) << o->error;
  // The whole console text is compared, so an extra warning or a missing line fails as well.
  EXPECT_EQ(o->console.str(), c.expected + "Ignoring soundtrack.\n");

  const TMovieInfo& info = o->source.info();
  EXPECT_EQ(info.movie_width, c.width);
  EXPECT_EQ(info.movie_height, c.height);
  // Width is padded to a multiple of 16 and height to a multiple of 8: 100x75 becomes 112x80.
  EXPECT_EQ(info.padded_width % 16, 0);
  EXPECT_EQ(info.padded_height % 8, 0);
  // Three bytes per pixel with no filling at the row ends, so the 112x80 picture takes 26880
  // bytes.
  EXPECT_EQ(o->source.work_picture_size(), info.padded_width * info.padded_height * 3);

  std::string error;
  const std::vector<Bytes> frames = test_support::decode_frames(path, "bgr24", &error);
  // The count must agree before the loop starts, since info.frame_count is what indexes FFmpeg's
  // frames.
  ASSERT_EQ(static_cast<int>(frames.size()), info.frame_count) << error;
  for (int f = 0; f < info.frame_count; ++f) {
    // The source numbers frames from first_frame and FFmpeg's list starts at 0, hence the sum here
    // and the plain f below.
    const std::uint8_t* picture = video_source_kit::try_frame(o->source, info.first_frame + f, o->error);
    ASSERT_NE(picture, nullptr) << "frame " << f << ": " << o->error;
    // work_picture_of puts FFmpeg's frame into the padded work layout. The border is therefore
    // compared along with the movie, byte for byte and without any tolerance.
    const Bytes expected = video_source_kit::work_picture_of(frames[f], c.width, c.height);
    ASSERT_EQ(0, std::memcmp(picture, expected.data(), expected.size())) << c.name << " frame " << f;
    // Pass 2's picture, decoded straight, is the work picture's to the byte.
    ASSERT_EQ(coder_frame_mismatch(o->source, info.first_frame + f, picture), -1)
        << c.name << " frame " << f;
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Containers, MovieCases, ::testing::ValuesIn(movie_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the numbers that later stages size their work by, on movies chosen so that width, height
// and rate each need rounding in at least one case.
TEST(VideoSource, PublishesPaddedSizesOffsetsAndRates) {
  struct TCase {
    const char* size;
    const char* rate;
    int padded_w, padded_h;
    double fps;
    int fps_rounded;
  };
  // 641 columns need 41 blocks of 16, which makes 656, and 470 rows need 59 blocks of 8, which
  // makes 472. The rate 29.97 rounds to 30, and the exact half 12.5 is expected as 12.
  const TCase cases[] = {
      {"320x240", "15", 320, 240, 15.0, 15},
      {"100x75", "30000/1001", 112, 80, 30000.0 / 1001, 30},
      {"630x470", "25/2", 640, 472, 12.5, 12},
      {"641x480", "15", 656, 480, 15.0, 15},
  };
  for (const TCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file("a.avi");
    ASSERT_TRUE(test_support::make_movie(path, join(lavfi(c.size, c.rate, "0.3"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
    auto o = open_video(path);
    // 641x480 opens although it is over the encoder's picture limit: the source describes such a
    // movie and does not refuse it.
    ASSERT_TRUE(o->ok) << o->error;
    const TMovieInfo& info = o->source.info();
    EXPECT_EQ(info.padded_width, c.padded_w) << c.size;
    EXPECT_EQ(info.padded_height, c.padded_h) << c.size;
    EXPECT_DOUBLE_EQ(info.frames_per_second, c.fps) << c.rate;
    EXPECT_EQ(info.fps_rounded, c.fps_rounded) << c.rate;
    // The width is rounded up to a multiple of four pixels and the rest comes to three bytes per
    // pixel. For 630x470: (633 / 4) = 158, and 158 * 470 * 24 / 2 = 891120 = 632 * 470 * 3. The
    // division must come first, as it does the rounding.
    EXPECT_EQ(o->source.frame_byte_size(), (info.movie_width + 3) / 4 * info.movie_height * 24 / 2);
  }
}

// Checks the border without the helper that the other tests build their expected pictures with, so
// a mistake shared by the helper and the source would show here.
TEST(VideoSource, BorderStaysBlackAroundTheCentredMovie) {
  TempDir dir;
  const std::string path = dir.file("a.avi");
  // A white movie shows every pixel of the border that is not black.
  ASSERT_TRUE(test_support::make_movie(
      path, {"-f", "lavfi", "-i", "testsrc=size=100x75:rate=15:duration=0.2,lutrgb=r=255:g=255:b=255", "-c:v", "rawvideo", "-pix_fmt", "bgr24"}));
  auto o = open_video(path);
  ASSERT_TRUE(o->ok);
  ASSERT_EQ(o->source.info().padded_width, 112);
  ASSERT_EQ(o->source.info().padded_height, 80);
  // 0.2 s at 15 fps is three frames. The last is read, so a border dirtied by an earlier frame
  // would also be seen.
  const std::uint8_t* p = video_source_kit::try_frame(o->source, 2, o->error);
  ASSERT_NE(p, nullptr);
  for (int row = 0; row < 80; ++row)  // row in memory: 0 is the bottom
    for (int x = 0; x < 112; ++x) {
      // Work pictures are stored bottom row first, so the row in memory is turned into a distance
      // from the top before it is compared with the movie's place.
      const int y = 79 - row;  // from the top
      // (112 - 100) / 2 = 6 columns on each side. The five spare rows do not split evenly: (80 -
      // 75) / 2 = 2 go above the movie and the other three below.
      const bool inside = x >= 6 && x < 106 && y >= 2 && y < 77;
      const std::uint8_t* px = p + (row * 112 + x) * 3;
      ASSERT_EQ(px[0], inside ? 255 : 0) << x << "," << y;
      ASSERT_EQ(px[2], inside ? 255 : 0) << x << "," << y;
    }
}

// 8-bit movies: the colour table changes between frames, stored and RLE-coded.
TEST(VideoSource, EightBitFramesUseTheirOwnPalette) {
  // Six small frames are written with a known colour table for each, so the expected picture
  // follows from index and table alone and FFmpeg serves as a second opinion.
  const int w = 60, h = 40, n = 6;
  std::vector<Bytes> frames;
  std::vector<std::vector<TRgb>> palettes;
  for (int f = 0; f < n; ++f) {
    // A pattern of indices 0 to 15 that moves on by one with every frame, so a repeated or skipped
    // frame does not match.
    Bytes frame(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x / 4 + y / 5 + f) % 16);
    frames.push_back(frame);
    // The casts keep the low eight bits, so the values may wrap round. For entry 1 of frame 2 the
    // components are 16 + 7 = 23, 255 - 9 = 246 and 60 + 1 = 61; in frames 0 and 1 they are 16,
    // 246 and 1.
    std::vector<TRgb> palette(256);
    for (int i = 0; i < 256; ++i)  // frames 2 and 4 bring a new table
      palette[i] = TRgb{static_cast<std::uint8_t>(i * 16 + (f >= 2) * 7), static_cast<std::uint8_t>(255 - i * 9 - (f >= 4) * 40),
                        static_cast<std::uint8_t>((f / 2) * 60 + i)};
    palettes.push_back(palette);
  }
  // The same indices and tables are stored once plain and once run-length coded, and both must
  // give equal pictures.
  for (bool rle : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("p.avi");
    video_source_kit::write_avi_8bit(path, w, h, 10, frames, palettes, rle);
    auto o = open_video(path);
    ASSERT_TRUE(o->ok) << o->error;
    EXPECT_NE(o->console.str().find(std::string("picture format: ") + (rle ? "mrle" : "raw ") + "    bits per pixel: 8\n"),
              std::string::npos)
        << o->console.str();
    const std::vector<Bytes> ffmpeg_frames = test_support::decode_frames(path, "bgr24");
    ASSERT_EQ(static_cast<int>(ffmpeg_frames.size()), n);
    for (int f = 0; f < n; ++f) {
      // Looks each index up in the table of its own frame and writes blue, green, red, the byte
      // order of "bgr24".
      Bytes bgr(static_cast<std::size_t>(w) * h * 3);
      for (std::size_t i = 0; i < frames[f].size(); ++i) {
        const TRgb c = palettes[f][frames[f][i]];
        bgr[i * 3] = c.b;
        bgr[i * 3 + 1] = c.g;
        bgr[i * 3 + 2] = c.r;
      }
      // This tests the written file, not the source: if FFmpeg reads other colours, the test movie
      // is at fault and the comparison below means little. It does not stop the test, so both
      // results can be seen.
      EXPECT_EQ(bgr, ffmpeg_frames[f]) << "FFmpeg disagrees with the palette of frame " << f;
      const Bytes expected = video_source_kit::work_picture_of(bgr, w, h);
      const std::uint8_t* picture = video_source_kit::try_frame(o->source, f, o->error);
      ASSERT_NE(picture, nullptr) << o->error;
      ASSERT_EQ(0, std::memcmp(picture, expected.data(), expected.size())) << (rle ? "rle" : "raw") << " frame " << f;
    }
  }
}

// MPEG-4 in AVI, and H.264 with reordered (B) frames in MP4.
// A dropped frame of an AVI (a chunk without data) shows the frame before it.
TEST(VideoSource, DroppedAviFramesRepeatTheOneBefore) {
  // Each frame is a single colour whose index is its frame number, so one pixel is enough to tell
  // which frame is being shown.
  const int w = 32, h = 16;
  std::vector<Bytes> frames;
  for (int f = 0; f < 8; ++f) frames.emplace_back(static_cast<std::size_t>(w) * h, static_cast<std::uint8_t>(f));
  // An empty frame makes the writer store a chunk without data. Two in a row check that the repeat
  // carries on past the first gap.
  frames[3].clear();
  frames[4].clear();
  std::vector<TRgb> palette(256);
  // For indices 0 to 7 the first and third components all differ (0, 30, 60 and so on, and 200,
  // 199, 198). The middle one is the same everywhere and could not tell frames apart.
  for (int i = 0; i < 256; ++i) palette[i] = TRgb{static_cast<std::uint8_t>(i * 30), 7, static_cast<std::uint8_t>(200 - i)};
  for (bool rle : {false, true}) {
    TempDir dir;
    const std::string path = dir.file("d.avi");
    video_source_kit::write_avi_8bit(path, w, h, 10, frames, {palette}, rle);
    auto o = open_video(path);
    ASSERT_TRUE(o->ok) << o->error;
    // Dropped frames still count, so the numbers after the gap do not shift.
    ASSERT_EQ(o->source.info().frame_count, 8);
    // The frame expected for each number: 3 and 4 show frame 2 again, and 5 is itself once more.
    const int shown[8] = {0, 1, 2, 2, 2, 5, 6, 7};
    for (int n = 0; n < 8; ++n) {
      const std::uint8_t* p = video_source_kit::try_frame(o->source, n, o->error);
      ASSERT_NE(p, nullptr) << n << ": " << o->error;
      const TRgb c = palette[shown[n]];
      // The centre pixel of the 32 x 16 picture (no border).
      const std::uint8_t* px = p + (8 * 32 + 16) * 3;
      EXPECT_EQ(px[0], c.b) << (rle ? "rle " : "raw ") << n;
      EXPECT_EQ(px[2], c.r) << (rle ? "rle " : "raw ") << n;
    }
  }
}

// Watches the decoder's counters as well as its pictures: reading forward must not seek, and a
// jump must seek once and decode a few frames rather than everything between.
TEST(VideoDecoder, AscendingFramesDecodeForwardAndJumpsSeek) {
  struct TCase {
    const char* file;
    std::vector<std::string> codec;
  };
  // "-g 12" puts a key frame at least every 12 frames, which bounds the work after a seek. "-bf 3"
  // in the MP4 lets frames be stored in another order than they are shown, so numbering by storage
  // order would fail.
  const TCase cases[] = {{"a.avi", {"-c:v", "mpeg4", "-g", "12", "-q:v", "2"}},
                         {"a.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "3", "-pix_fmt", "yuv420p"}}};
  for (const TCase& c : cases) {
    TempDir dir;
    const std::string path = dir.file(c.file);
    ASSERT_TRUE(test_support::make_movie(path, join(lavfi("64x48", "25", "6"), c.codec)));
    const std::vector<Bytes> frames = test_support::decode_frames(path, "bgr24");
    ASSERT_EQ(frames.size(), 150u);
    TVideoDecoder decoder;
    // open returns 0 on success and fills in the stream's description; the decoder itself is
    // opened afterwards, with the picture size wanted.
    ASSERT_EQ(decoder.open(path), 0);
    ASSERT_EQ(decoder.info().length, 150);
    ASSERT_TRUE(decoder.open_decoder(64, 48));
    // The decoder writes rows top first with the given row length of 64 * 3 bytes, the same layout
    // as FFmpeg's raw frames, so the buffers compare directly.
    Bytes picture(64 * 48 * 3);
    // An ASSERT inside the lambda leaves just the lambda. After a failed frame the test goes on,
    // and later failures may follow from the first.
    auto check = [&](int n) {
      ASSERT_TRUE(decoder.decode_frame(n, picture.data(), 64 * 3)) << c.file << " " << n;
      ASSERT_EQ(picture, frames[n]) << c.file << " frame " << n;
    };
    for (int n = 0; n < 40; ++n) check(n);
    // Forty frames in ascending order must come from one forward pass.
    EXPECT_EQ(decoder.seeks(), 0);
    // One ahead, and what a threaded decoder keeps in flight.
    EXPECT_LE(decoder.frames_decoded(), 41 + 2) << c.file;
    check(40);  // the same frame again needs no decoding
    check(40);
    // Going back from 40 to 7 needs a seek, while 8 after it must be reached by decoding on: the
    // next check of the counter allows for this one and the jump to 140, and no more.
    check(7);  // backwards
    EXPECT_EQ(decoder.seeks(), 1);
    check(8);
    // Decoding on from 8 would cost 132 frames. A seek lands on a key frame at most 11 frames
    // before the target.
    check(140);  // far ahead
    EXPECT_EQ(decoder.seeks(), 2);
    // The allowance is about 40 frames for the ascending run, 20 for each of the two jumps and 10
    // to spare, so 90 in all, far below the 150 of the movie.
    EXPECT_LT(decoder.frames_decoded(), 40 + 20 + 20 + 10) << c.file;
    for (int n = 141; n < 150; ++n) check(n);
    // 150 is one past the last frame. Numbers outside the stream must be refused and not clamped
    // to the nearest frame.
    EXPECT_FALSE(decoder.decode_frame(150, picture.data(), 64 * 3));
    EXPECT_FALSE(decoder.decode_frame(-1, picture.data(), 64 * 3));
    // The decoder must still work after the refusals and after having reached the end of the file.
    check(3);
  }
}

TEST(VideoSource, FramesOutsideTheStreamCannotBeDecompressed) {
  TempDir dir;
  const std::string path = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(path, join(lavfi("64x48", "15", "1"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  auto o = open_video(path);
  ASSERT_TRUE(o->ok);
  // One second at 15 fps gives frames 0 to 14, so 15 is the first number past the end.
  EXPECT_EQ(video_source_kit::try_frame(o->source, 15, o->error), nullptr);
  EXPECT_EQ(o->error, "Cannot decompress data");
  // The last valid frame is asked for right after a refusal, which must leave the source usable.
  EXPECT_NE(video_source_kit::try_frame(o->source, 14, o->error), nullptr);
  EXPECT_EQ(video_source_kit::try_frame(o->source, -1, o->error), nullptr);
}

// Other containers count frames at the nominal rate; a frame missing there
// shows the one before it.
TEST(VideoSource, MissingFramesRepeatTheOneBefore) {
  TempDir dir;
  const std::string path = dir.file("gap.mkv");
  // The filter drops frames 3 and 4, and "passthrough" keeps the time stamps of the others.
  // Without it FFmpeg would fill the gap itself and there would be nothing to test. The lossless
  // yuv444p coding allows an exact comparison.
  ASSERT_TRUE(test_support::make_movie(
      path, join(lavfi("64x48", "10", "1"),
                 {"-vf", "select='not(eq(n\\,3)+eq(n\\,4))'", "-vsync", "passthrough", "-r", "10", "-c:v", "libx264",
                  "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv444p"})));
  const std::vector<Bytes> decoded = test_support::decode_frames(path, "bgr24");
  // Eight pictures are stored, but the times they span make ten frame numbers at 10 fps, which is
  // the count expected from the source.
  ASSERT_EQ(decoded.size(), 8u);
  auto o = open_video(path);
  ASSERT_TRUE(o->ok) << o->error;
  ASSERT_EQ(o->source.info().frame_count, 10);
  // Numbers 3 and 4 fall into the gap and show picture 2. From number 5 on, the picture's index is
  // two less than the frame number.
  const int shown[10] = {0, 1, 2, 2, 2, 3, 4, 5, 6, 7};  // decoded frame shown for each number
  for (int n = 0; n < 10; ++n) {
    const std::uint8_t* p = video_source_kit::try_frame(o->source, n, o->error);
    ASSERT_NE(p, nullptr) << n << ": " << o->error;
    const Bytes expected = video_source_kit::work_picture_of(decoded[shown[n]], 64, 48);
    // Compared without stopping, so one run lists every number that shows the wrong picture.
    EXPECT_EQ(0, std::memcmp(p, expected.data(), expected.size())) << "frame " << n;
  }
}

TEST(VideoSource, StreamWithoutRateAssumes25) {
  TempDir dir;
  const std::string path = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(path, join(lavfi("100x75", "15", "1"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  // A scale of 0 leaves the rate undefined, although the frames in the file are complete.
  video_source_kit::patch_avi_video_rate(path, 0, 15);
  auto o = open_video(path);
  ASSERT_TRUE(o->ok) << o->error;
  // At the assumed 25 fps the 15 frames last 0.60 s, not the 1.00 s they were made for. The format
  // line has no "framerate" part, and the warning comes after the whole video description.
  EXPECT_EQ(o->console.str(),
            "Input video stream info:\n"
            "    first frame: 0   15 frames  (0.60 seconds)\n"
            "    width: 100   height: 75\n"
            "    picture format: raw     bits per pixel: 24\n"
            "Warning: The video stream gives no frame rate; 25 frames per second are assumed.\n"
            "Ignoring soundtrack.\n");
  EXPECT_EQ(o->source.info().frames_per_second, 25.0);
  EXPECT_EQ(o->source.info().fps_rounded, 25);
  // The clock holds the rate as a fraction, so the assumed value must arrive here as 25 / 1 and
  // not just in the rounded numbers above.
  EXPECT_EQ(o->source.clock().rate, 25);
  EXPECT_EQ(o->source.clock().scale, 1);
  // A movie with an assumed rate must still deliver its last frame.
  EXPECT_NE(video_source_kit::try_frame(o->source, 14, o->error), nullptr) << o->error;
}

// A header that gives no frame count: the frames are counted in the file.
TEST(VideoSource, AviHeaderWithoutFrameCountIsCounted) {
  // 1.4 s at 15 fps gives 21 frames. The header's length is then set to 0, which must be taken as
  // unknown and not as an empty movie.
  TempDir dir;
  const std::string path = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(path, join(lavfi("100x75", "15", "1.4"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  video_source_kit::patch_avi_video_length(path, 0);
  auto o = open_video(path);
  ASSERT_TRUE(o->ok) << o->error;
  EXPECT_EQ(o->source.info().frame_count, 21);
  EXPECT_NE(o->console.str().find("    first frame: 0   21 frames  (1.40 seconds)\n"), std::string::npos)
      << o->console.str();
  // The counted length must also govern reading: frame 20 is the last one delivered and 21 is
  // refused.
  EXPECT_NE(video_source_kit::try_frame(o->source, 20, o->error), nullptr) << o->error;
  EXPECT_EQ(video_source_kit::try_frame(o->source, 21, o->error), nullptr);
}

// A frame time the MVE timer cannot count is a broken header: refused before
// anything is sized by it.
TEST(VideoSource, ImpossibleFrameRatesAreRefused) {
  // 1000 fps is exactly at the limit and 1001 the first whole rate above it. 4294967295 is the
  // largest 32-bit value: read as a signed number it would be -1 and slip under an upper bound.
  const struct {
    std::uint32_t scale, rate;
    bool accepted;
    const char* error;
  } cases[] = {
      {1, 1000, true, ""},
      {1, 1001, false, "The video stream gives 1001.00 frames per second; at most 1000 can be coded."},
      {1, 1000000, false, "The video stream gives 1000000.00 frames per second; at most 1000 can be coded."},
      {1, 4294967295u, false, "The video stream gives 4294967295.00 frames per second; at most 1000 can be coded."},
  };
  TempDir dir;
  const std::string original = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(original, join(lavfi("32x24", "15", "0.4"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  // Each case starts from a fresh copy of the good movie, so patches do not add up. The copy needs
  // overwrite_existing because all cases use the same target name.
  for (const auto& c : cases) {
    const std::string path = dir.file("b.avi");
    std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);
    video_source_kit::patch_avi_video_rate(path, c.scale, c.rate);
    auto o = open_video(path);
    EXPECT_EQ(o->ok, c.accepted) << c.rate;
    // An accepted movie has no error text to compare, so the message is checked for refusals
    // alone.
    if (!c.accepted) {
      EXPECT_EQ(o->error, c.error);
    }
  }
}

// An AVI whose stream starts at sample 5 numbers its frames from 5.
TEST(VideoSource, AviStartSampleIsTheFirstFrame) {
  TempDir dir;
  const std::string path = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(path, join(lavfi("64x48", "10", "1"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  // The start value shifts the numbering and not the data: FFmpeg still decodes ten frames, and
  // the source calls them 5 to 14.
  video_source_kit::patch_avi_video_start(path, 5);
  const std::vector<Bytes> decoded = test_support::decode_frames(path, "bgr24");
  ASSERT_EQ(decoded.size(), 10u);
  auto o = open_video(path);
  ASSERT_TRUE(o->ok);
  EXPECT_NE(o->console.str().find("    first frame: 5   10 frames  (1.00 seconds)\n"), std::string::npos);
  EXPECT_EQ(o->source.info().first_frame, 5);
  // The first frame, the one after it, the last one (5 + 10 - 1 = 14) and then a step back, so the
  // offset is tested in forward reading and after a jump.
  for (int n : {5, 6, 14, 9}) {
    const std::uint8_t* p = video_source_kit::try_frame(o->source, n, o->error);
    ASSERT_NE(p, nullptr) << n;
    // FFmpeg's list starts at 0, hence the 5 taken off the source's number.
    const Bytes expected = video_source_kit::work_picture_of(decoded[n - 5], 64, 48);
    EXPECT_EQ(0, std::memcmp(p, expected.data(), expected.size())) << n;
  }
  // The numbers just outside both ends are refused. In particular, 4 must not be answered with the
  // first frame, though it would be a valid index in a movie that starts at 0.
  EXPECT_EQ(video_source_kit::try_frame(o->source, 4, o->error), nullptr);
  EXPECT_EQ(video_source_kit::try_frame(o->source, 15, o->error), nullptr);
}

TEST(VideoSource, FilesThatAreNoMovieAreRefusedWithTheStreamError) {
  TempDir dir;
  // A fixed seed gives the same garbage in every run, so a failure can be repeated.
  std::mt19937 random(7);
  Bytes garbage(50000);
  for (auto& b : garbage) b = static_cast<std::uint8_t>(random());
  test_support::write_file(dir.file("garbage.avi"), garbage);
  const std::string text = "This is not a movie, only some words.\n";
  test_support::write_file(dir.file("text.avi"), Bytes(text.begin(), text.end()));
  test_support::write_file(dir.file("empty.avi"), {});
  ASSERT_TRUE(test_support::make_movie(dir.file("sound.wav"), {"-f", "lavfi", "-i", "sine=duration=0.5"}));
  ASSERT_TRUE(test_support::make_movie(dir.file("whole.mp4"), join(lavfi("64x48", "15", "1"), {"-c:v", "libx264"})));
  Bytes whole = test_support::read_file(dir.file("whole.mp4"));  // its index comes last
  // The MP4 index that FFmpeg writes last is lost with the second half, so the file has a valid
  // beginning but cannot be opened.
  test_support::write_file(dir.file("cut.mp4"), Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));

  // "missing.avi" is deliberately not written. Together the names cover random bytes, text, an
  // empty file, no file, a file without video and a cut one.
  for (const char* name : {"garbage.avi", "text.avi", "empty.avi", "missing.avi", "sound.wav", "cut.mp4"}) {
    auto o = open_video(dir.file(name));
    EXPECT_FALSE(o->ok) << name;
    const std::string& e = o->error;
    // The code in eight hexadecimal digits, then what it means.
    ASSERT_GT(e.size(), std::string("Error opening video stream: ").size() + 8) << name << ": " << e;
    // The prefix is 28 characters long, so the code takes positions 28 to 35 and the bracket opens
    // at 37. The length check above keeps substr from being asked for a position past the end,
    // which would throw.
    EXPECT_EQ(e.rfind("Error opening video stream: ", 0), 0u) << e;
    // The first character that is not an upper-case hexadecimal digit must be at 36, which means
    // exactly eight digits: a shorter or longer code fails.
    EXPECT_EQ(e.find_first_not_of("0123456789ABCDEF", 28), 36u) << e;
    EXPECT_EQ(e.substr(36, 2), " (") << e;
    EXPECT_EQ(e.back(), ')') << e;
    // A refused file prints nothing itself; the message travels in the error.
    EXPECT_EQ(o->console.str(), "") << name;
    // After a failed open, asking for a frame must be refused and closing must be accepted, as if
    // the source had never been opened.
    EXPECT_EQ(video_source_kit::try_frame(o->source, 0, o->error), nullptr);
    o->source.close_avi_input();
  }
  auto o = open_video(dir.file("sound.wav"));
  EXPECT_EQ(o->error, "Error opening video stream: ADABAC08 (Stream not found)");  // no video stream
}

// A movie that ends early or breaks halfway reads its good frames, then stops
// with "Cannot decompress data".
TEST(VideoSource, TruncatedAndDamagedMoviesStopWithAnError) {
  // Three damaged movies whose beginnings are intact, so that opening succeeds and the fault is
  // met while reading.
  TempDir dir;
  const std::string whole = dir.file("whole.avi");
  ASSERT_TRUE(test_support::make_movie(whole, join(lavfi("64x48", "15", "2"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  Bytes bytes = test_support::read_file(whole);
  struct TCase {
    const char* name;
    Bytes bytes;
  };
  std::vector<TCase> cases;
  // Keeps the header, which still promises all 30 frames, and about half of the uncompressed
  // pictures.
  cases.push_back({"cut.avi", Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2))});
  Bytes damaged = bytes;
  std::mt19937 random(3);
  // Overwrites the second half, chunk headers included, and keeps the file's length, so the end of
  // the file is not what stops the reading. The seed is fixed to make the damage repeatable.
  for (std::size_t i = damaged.size() / 2; i < damaged.size(); ++i) damaged[i] = static_cast<std::uint8_t>(random());
  cases.push_back({"damaged.avi", damaged});
  // Frequent key frames, and a cut at two thirds instead of a half, leave a good stretch of
  // pictures that can be decoded in the compressed case too.
  ASSERT_TRUE(test_support::make_movie(dir.file("h.mkv"), join(lavfi("64x48", "15", "2"), {"-c:v", "libx264", "-g", "5"})));
  Bytes h = test_support::read_file(dir.file("h.mkv"));
  cases.push_back({"cut.mkv", Bytes(h.begin(), h.begin() + static_cast<std::ptrdiff_t>(h.size() * 2 / 3))});
  for (TCase& c : cases) {
    test_support::write_file(dir.file(c.name), c.bytes);
    auto o = open_video(dir.file(c.name));
    ASSERT_TRUE(o->ok) << c.name << ": " << o->error;
    int good = 0;
    // Reads forward and stops at the first refusal, as a conversion would; o->error then holds the
    // message of that refusal.
    for (int f = 0; f < o->source.info().frame_count; ++f) {
      if (video_source_kit::try_frame(o->source, f, o->error) == nullptr) break;
      ++good;
    }
    // At least one frame must come out, but not as many as the source announced. A source that
    // repeated its last picture up to the end would reach the full count and fail here.
    EXPECT_GT(good, 0) << c.name;
    EXPECT_LT(good, o->source.info().frame_count) << c.name;
    EXPECT_EQ(o->error, "Cannot decompress data") << c.name;
  }
}

// The same source object is used before any open, after closes without an open, while open and
// after its close, so state left over from one phase shows in the next.
TEST(VideoSource, FramesBeforeOpenOrAfterCloseAreRefused) {
  TRunSettings settings;
  std::ostringstream console;
  TVideoSource source(settings, console);
  // The refusal's whole console line, without an "Error: " in front.
  auto expect_refused = [&source] {
    // get_avi_frame reports by throwing, so a normal return is the failure. Other exception types
    // are not caught and would fail the test by themselves.
    try {
      source.get_avi_frame(0);
      ADD_FAILURE() << "a frame without an open movie";
    } catch (const TRunError& refusal) {
      EXPECT_EQ(refusal.console_line(), "get_avi_frame: pgf not initialized");
    }
  };
  expect_refused();
  EXPECT_EQ(console.str(), "");
  // Closing what was never opened, and closing it again, must do nothing.
  source.close_avi_input();
  source.close_avi_input();

  TempDir dir;
  const std::string path = dir.file("a.avi");
  ASSERT_TRUE(test_support::make_movie(path, join(lavfi("64x48", "15", "0.2"), {"-c:v", "rawvideo", "-pix_fmt", "bgr24"})));
  settings.no_sound = true;
  std::string source_error;
  ASSERT_TRUE(video_source_kit::try_open(source, path, path, source_error)) << source_error;
  // Shows that the early refusal and the two closes have not spoiled the object for a later open.
  EXPECT_NE(video_source_kit::try_frame(source, 0, source_error), nullptr) << source_error;
  source.close_avi_input();
  // The open has printed its description, so the text is emptied first. The check below then sees
  // only what the refusal might print.
  console.str("");
  expect_refused();
  EXPECT_EQ(console.str(), "");
}

TEST(ConsolePreview, DrawsHalfBlocksScaledToTheTerminal) {
  // 4 x 4 picture, top-down: the top-left pixel red, the one below it blue.
  Bytes picture(4 * 4 * 3, 0);
  picture[2] = 255;              // (0,0) red
  picture[4 * 3 + 0] = 255;      // (0,1) blue
  // The numbers after the picture are its width, height and row length in bytes, followed by the
  // terminal's columns and rows. The small picture fits into 80 x 24 and is not scaled.
  const std::string text = TConsolePreview::render(picture.data(), 4, 4, 4 * 3, 80, 24);
  // One cell shows two pixels: the upper one as foreground of the half block, the lower one as
  // background, here red over blue. The text begins with "save cursor" and "go to the top left".
  // "\x1b" and "7" are separate literals because the 7 would otherwise be read as another
  // hexadecimal digit.
  EXPECT_EQ(text.rfind("\x1b" "7\x1b[1;1H\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xe2\x96\x80", 0), 0u);
  EXPECT_NE(text.find("\x1b[2;1H"), std::string::npos);
  EXPECT_EQ(text.find("\x1b[3;1H"), std::string::npos);  // two cell rows for four pixel rows
  // 200 pixels into 20 columns: every cell row holds 20 half blocks.
  Bytes wide(200 * 10 * 3, 80);
  const std::string scaled = TConsolePreview::render(wide.data(), 200, 10, 200 * 3, 20, 24);
  // Each row of cells is expected to end with a colour reset, so the text up to the first reset is
  // the first row.
  const std::string first_row = scaled.substr(0, scaled.find("\x1b[0m"));
  std::size_t blocks = 0;
  // Counts characters and not bytes: the block takes three bytes in UTF-8, and the search goes on
  // one byte after each hit.
  for (std::size_t at = first_row.find("\xe2\x96\x80"); at != std::string::npos; at = first_row.find("\xe2\x96\x80", at + 1))
    ++blocks;
  EXPECT_EQ(blocks, 20u);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  // A pipe stands in for redirected output: it is a valid descriptor but no terminal, so the
  // preview must stay off.
  TConsolePreview not_a_terminal(pipe_fds[1]);
  EXPECT_FALSE(not_a_terminal.active());
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace

namespace {

// Every movie cut short or with bytes flipped opens or is refused with the
// stream error, and every frame and sound chunk read is either delivered or
// refused with the frame error: nothing else (the sanitizer build checks
// that no byte outside a buffer is touched on the way).
TEST(MediaInput, CutAndDamagedFilesNeverGoWrong) {
  // Makes five good movies in different containers, derives eight broken files from each and reads
  // every one through the same calls a conversion uses.
  TempDir dir;
  const std::string video = "testsrc=size=64x48:rate=10:duration=1";
  const std::string audio = "sine=sample_rate=22050:duration=1";
  struct TSource {
    const char* file;
    std::vector<std::string> codecs;
  };
  // "+faststart" moves the MP4 index to the front, so a file cut near its end can still be opened
  // and the reading code is reached as well as the refusal.
  const TSource sources[] = {
      {"raw.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24", "-c:a", "pcm_s16le"}},
      {"mp4v.avi", {"-c:v", "mpeg4", "-c:a", "libmp3lame"}},
      {"h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"}},
      {"vp8.webm", {"-c:v", "libvpx", "-c:a", "libvorbis"}},
      {"mjpeg.mov", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}},
  };
  // One generator with a fixed seed serves all sources in turn. Adding or reordering a source
  // changes the damage done to the ones after it.
  std::mt19937 random(11);
  int opened = 0, refused = 0;
  for (const TSource& s : sources) {
    std::vector<std::string> args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio};
    args.insert(args.end(), s.codecs.begin(), s.codecs.end());
    const std::string whole = dir.file(s.file);
    ASSERT_TRUE(test_support::make_movie(whole, args)) << s.file;
    const Bytes bytes = test_support::read_file(whole);
    std::vector<Bytes> variants;
    // From almost nothing but the header (5 %) to a file that lacks just its last bytes (97 %),
    // where an index at the end would be hit.
    for (double cut : {0.05, 0.3, 0.55, 0.8, 0.97})
      variants.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * cut));
    // Three more variants keep the full length and have 40 bytes overwritten at random places, so
    // headers and picture data can both be struck.
    for (int k = 0; k < 3; ++k) {
      Bytes flipped = bytes;
      for (int i = 0; i < 40; ++i) flipped[random() % flipped.size()] = static_cast<std::uint8_t>(random());
      variants.push_back(flipped);
    }
    for (std::size_t v = 0; v < variants.size(); ++v) {
      // The original name comes last so that the extension stays in place.
      const std::string path = dir.file("variant_" + std::to_string(v) + "_" + s.file);
      test_support::write_file(path, variants[v]);
      TRunSettings settings;
      std::ostringstream console;
      TVideoSource source(settings, console);
      std::string source_error;
      if (!video_source_kit::try_open(source, path, path, source_error)) {
        ++refused;
        const std::string& e = source_error;
        // Two refusals are allowed: the stream could not be opened, or its pictures cannot be
        // converted. Another text means that the damage surfaced in the wrong place.
        EXPECT_TRUE(e.rfind("Error opening video stream: ", 0) == 0 ||
                    e == "Cannot open converter for this format. Try to re-compress your movie.")
            << path << ": " << e;
        continue;
      }
      ++opened;
      const TMovieInfo& info = source.info();
      // A damaged header can announce an enormous number of frames, so at most 40 are read.
      for (int f = info.first_frame; f < info.first_frame + std::min(info.frame_count, 40); ++f)
        if (video_source_kit::try_frame(source, f, source_error) == nullptr) {
          // A refused frame must carry the one message meant for it. Reading stops there, as it
          // would in a conversion.
          EXPECT_EQ(source_error, "Cannot decompress data") << path;
          break;
        }
      if (source.has_sound()) {
        const TSoundFormat& sf = source.sound().format();
        Bytes chunk(static_cast<std::size_t>(sf.chunk_sound_bytes));
        // Sound comes whole or not at all: a short final piece must be filled up to the chunk
        // size, and after the end the answer is 0.
        for (int i = 0; i < 40; ++i) {
          const std::int32_t got = source.sound().read_sound(chunk.data(), sf.chunk_sound_bytes);
          ASSERT_TRUE(got == 0 || got == sf.chunk_sound_bytes) << path;
        }
      }
      // The result does not matter here; the call must simply return, after a refusal as well as
      // after a complete pass.
      video_source_kit::try_frame(source, 0, source_error);  // a seek back over the damage
    }
  }
  // If no variant opened, or none was refused, one half of the test would have checked nothing.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace

namespace {

// Real camera footage (H.264, AAC): every work picture and the whole sound as
// FFmpeg decodes them.
TEST(MediaInput, RealClipsReadAsFFmpegDecodesThem) {
  const std::string media = test_support::shared_media_dir();
  // The clips are not generated, so a machine without them skips the test instead of failing it.
  if (media.empty()) GTEST_SKIP() << "the shared media folder is missing";
  for (const char* clip : {"carphone_pristine.mp4", "realshort.mp4"}) {
    const std::string path = media + "/" + clip;
    TRunSettings settings;
    std::ostringstream console;
    TVideoSource source(settings, console);
    std::string source_error;
    ASSERT_TRUE(video_source_kit::try_open(source, path, path, source_error)) << source_error;
    const TMovieInfo& info = source.info();
    const std::vector<Bytes> frames = test_support::decode_frames(path, "bgr24");
    // Stops here on a difference, because the loop below uses the source's count to index FFmpeg's
    // frames.
    ASSERT_EQ(static_cast<int>(frames.size()), info.frame_count) << clip;
    for (int f = 0; f < info.frame_count; ++f) {
      const std::uint8_t* p = video_source_kit::try_frame(source, f, source_error);
      ASSERT_NE(p, nullptr) << clip << " " << f;
      const Bytes expected = video_source_kit::work_picture_of(frames[f], info.movie_width, info.movie_height);
      ASSERT_EQ(0, std::memcmp(p, expected.data(), expected.size())) << clip << " frame " << f;
    }
    // A clip without a soundtrack is done after its pictures.
    if (!source.has_sound()) continue;
    const Bytes reference = test_support::decode_audio_s16(path);
    const TSoundFormat& sf = source.sound().format();
    Bytes read;
    for (int i = 0;; ++i) {
      // Sound is read in the portions the format gives for each frame: the first of every
      // fps_rounded frames has its own size, the others share one. At 30 fps the calls 0, 30, 60
      // and so on use group_first_bytes.
      const int size = i % info.fps_rounded == 0 ? sf.group_first_bytes : sf.chunk_sound_bytes;
      Bytes chunk(static_cast<std::size_t>(size));
      // A result of 0 marks the end of the sound and is the loop's way out.
      if (source.sound().read_sound(chunk.data(), size) == 0) break;
      read.insert(read.end(), chunk.begin(), chunk.end());
    }
    // The last portion is delivered at full size and may reach past the real end, so the sound
    // read can be longer than the reference. It must not be shorter: std::equal below takes its
    // length from the reference and would run off the end of read.
    ASSERT_GE(read.size(), reference.size()) << clip;
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), read.begin())) << clip;
  }
}

}  // namespace

namespace {

// Damage in the AVI header itself (sizes, counts, rates, the stream headers
// that are read directly): every variant opens or is refused, and nothing
// reads outside its buffers.
TEST(MediaInput, DamagedAviHeadersAreReadSafely) {
  TempDir dir;
  const std::string whole = dir.file("whole.avi");
  // A very small movie, three frames of 32 x 24 with 8-bit sound, so the headers are a large part
  // of the file and 200 variants run quickly.
  ASSERT_TRUE(test_support::make_movie(whole, {"-f", "lavfi", "-i", "testsrc=size=32x24:rate=10:duration=0.3", "-f",
                                               "lavfi", "-i", "sine=sample_rate=8000:duration=0.3", "-c:v", "rawvideo",
                                               "-pix_fmt", "bgr24", "-c:a", "pcm_u8"}));
  const Bytes bytes = test_support::read_file(whole);
  std::mt19937 random(21);
  // Damage is drawn from these values because they turn sizes and counts into extremes: four bytes
  // of 0xFF, for instance, read as -1 or as 4294967295.
  const std::uint8_t nasty[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
  // The video stream's headers lie in the first 400 bytes, the sound's around "auds".
  std::size_t sound_header = 0;
  // Stops at the first match, since sound_header is then no longer 0. Position 0 can stand for
  // "not found" because an AVI file begins with "RIFF".
  for (std::size_t i = 0; i + 4 < bytes.size() && sound_header == 0; ++i)
    if (std::memcmp(&bytes[i], "auds", 4) == 0) sound_header = i;
  ASSERT_GT(sound_header, 0u);
  int refused = 0, opened = 0, with_sound = 0;
  for (int v = 0; v < 200; ++v) {
    Bytes damaged = bytes;
    const int changes = 1 + static_cast<int>(random() % 4);
    // Even variants damage the first 400 bytes, odd ones a stretch of the same length around the
    // sound header. That one starts 16 bytes before "auds", so the chunk's name and size, the
    // eight bytes ahead of it, can be hit too.
    const std::size_t base = v % 2 == 0 ? 0 : sound_header - 16;
    // One to four bytes are changed in each variant, so most of the header stays valid and reading
    // gets past its first checks.
    for (int i = 0; i < changes; ++i) damaged[base + random() % 400] = nasty[random() % sizeof nasty];
    const std::string path = dir.file("v.avi");
    test_support::write_file(path, damaged);
    TRunSettings settings;
    std::ostringstream console;
    TVideoSource source(settings, console);
    std::string source_error;
    if (!video_source_kit::try_open(source, path, path, source_error)) {
      // Here a third refusal is possible: a damaged scale or rate can ask for more frames per
      // second than can be coded.
      EXPECT_TRUE(source_error.rfind("Error opening video stream: ", 0) == 0 ||
                  source_error == "Cannot open converter for this format. Try to re-compress your movie." ||
                  source_error.find(" frames per second; at most 1000 can be coded.") != std::string::npos)
          << source_error;
      ++refused;
      continue;
    }
    ++opened;
    const TMovieInfo& info = source.info();
    // The range the driver computes must not overflow.
    ASSERT_GE(info.first_frame, 0);
    ASSERT_GE(info.frame_count, 0);
    // Added in 64 bits: in 32 bits the sum could wrap round and make the check pass on just the
    // values it is meant to catch.
    ASSERT_LE(std::int64_t{info.first_frame} + info.frame_count, std::int64_t{INT32_MAX});
    // The rounded rate is used as a divisor when sound is portioned into frames, so 0 must not
    // come through.
    ASSERT_GT(info.fps_rounded, 0);
    // Five frames are more than the undamaged movie has; the limit guards against a damaged count.
    for (int f = info.first_frame; f < info.first_frame + std::min(info.frame_count, 5); ++f)
      if (video_source_kit::try_frame(source, f, source_error) == nullptr) {
        EXPECT_EQ(source_error, "Cannot decompress data");
        break;
      }
    if (source.has_sound()) {
      ++with_sound;
      const TSoundFormat& sf = source.sound().format();
      // A frame's sound must have a size, or reading would make no progress. The group's first
      // portion may be empty, but not negative.
      ASSERT_GT(sf.chunk_sound_bytes, 0);
      ASSERT_GE(sf.group_first_bytes, 0);
      Bytes chunk(static_cast<std::size_t>(sf.chunk_sound_bytes));
      const std::int32_t got = source.sound().read_sound(chunk.data(), sf.chunk_sound_bytes);
      EXPECT_TRUE(got == 0 || got == sf.chunk_sound_bytes);
    }
  }
  // Every outcome must occur at least once, or the variants have missed the code they are aimed
  // at. The line printed below shows how they were spread.
  EXPECT_GT(refused, 0);
  EXPECT_GT(opened, 0);
  EXPECT_GT(with_sound, 0);
  std::printf("damaged headers: %d refused, %d opened, %d of them with sound\n", refused, opened, with_sound);
}

}  // namespace

namespace {

// -fit: the size chosen for a larger movie.
TEST(FittedMovieSize, KeepsTheDisplayedShapeInsideTheLimit) {
  // sar_num : sar_den is the shape of a stored pixel, width to height. The size is chosen from the
  // width as shown, which is width * sar_num / sar_den.
  struct TCase {
    std::int32_t width, height, sar_num, sar_den;
    TPictureSize expected;
  };
  // Example: 720 columns at 64:45 are shown 1024 wide; reduced to 640 that is a factor of 0.625,
  // and 576 * 0.625 = 360 rows. For the upright 1080x1920 the height decides: 480 / 1920 = 0.25,
  // so the width becomes 270.
  const TCase cases[] = {
      {1280, 720, 1, 1, {640, 360}},
      {1920, 1080, 1, 1, {640, 360}},
      {3840, 2160, 1, 1, {640, 360}},
      {720, 576, 16, 15, {640, 480}},  // PAL 4:3: the stored 720 columns show as 768
      {720, 576, 64, 45, {640, 360}},  // PAL 16:9
      {720, 480, 8, 9, {640, 480}},    // NTSC 4:3: shown 640 wide, already the limit
      {1080, 1920, 1, 1, {270, 480}},  // upright
      {1920, 800, 1, 1, {640, 267}},   // 266.67 rounds to the nearest row
      {1920, 804, 1, 1, {640, 268}},
      {641, 480, 1, 1, {640, 479}},    // 479.25
      {700, 100, 1, 4, {175, 100}},    // shown 175 wide: not made larger than that
      {1280, 720, 0, 1, {640, 360}},   // no pixel shape: square
      // Padded sizes inside the limit are left as they are, whatever the shape.
      {630, 470, 1, 1, {630, 470}},
      {640, 480, 64, 45, {640, 480}},
      {320, 240, 1, 1, {320, 240}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + std::to_string(c.sar_num) + ":" +
                 std::to_string(c.sar_den));
    const TPictureSize got = fitted_movie_size(c.width, c.height, c.sar_num, c.sar_den);
    EXPECT_EQ(got.width, c.expected.width);
    EXPECT_EQ(got.height, c.expected.height);
    // The size after padding must respect the limit too. With 640x267, width gives (639 / 16 + 1)
    // * 16 = 640 and height gives (266 / 8 + 1) * 8 = 272.
    EXPECT_LE(((got.width - 1) / 16 + 1) * 16, largest_picture_width);
    EXPECT_LE(((got.height - 1) / 8 + 1) * 8, largest_picture_height);
  }
}

// Peak signal-to-noise ratio in dB of the movie in a work picture against a
// top-down picture of the movie's size (99 when they are equal); false in
// border_black when a pixel outside the movie is not black.
double movie_psnr(const std::uint8_t* work, const TMovieInfo& info, const Bytes& movie, bool& border_black) {
  // The movie's top-left corner within the padded picture. Integer division puts an odd spare row
  // below the movie: (272 - 267) / 2 = 2 above, three below.
  const int x0 = (info.padded_width - info.movie_width) / 2;
  const int y0 = (info.padded_height - info.movie_height) / 2;
  double sum = 0;
  border_black = true;
  for (int y = 0; y < info.padded_height; ++y) {
    // The work picture is stored bottom row first, so y, counted from the top, is turned round
    // here. The reference needs no such step.
    const std::uint8_t* row = work + std::size_t{3} * info.padded_width * (info.padded_height - 1 - y);
    // x runs over bytes, not pixels: x / 3 is the column and x % 3 the colour component.
    for (int x = 0; x < info.padded_width * 3; ++x) {
      const int column = x / 3;
      // Border bytes are tested for black and left out of the sum, otherwise a wide black border
      // would make the ratio look better than the movie is. Once false, border_black stays false.
      if (y < y0 || y >= y0 + info.movie_height || column < x0 || column >= x0 + info.movie_width) {
        border_black = border_black && row[x] == 0;
        continue;
      }
      const double d = static_cast<double>(row[x]) -
                       movie[std::size_t{3} * (static_cast<std::size_t>(y - y0) * info.movie_width + (column - x0)) + x % 3];
      sum += d * d;
    }
  }
  // Equal pictures would divide by zero below.
  if (sum == 0) return 99.0;
  // 255 squared over the mean squared error of all width * height * 3 components. If every
  // component were off by one the result would be 48.1 dB; 40 dB means a mean squared error of
  // about 6.5.
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * info.movie_width * info.movie_height / sum);
}

// The frames of path as FFmpeg's own area filter scales them to width x
// height, blue-green-red, top row first.
std::vector<Bytes> area_scaled(const std::string& path, int width, int height) {
  // FFmpeg writes the raw frames to its standard output, which is captured as a string and cut
  // into pictures below.
  const auto r = test_support::run({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-vf",
                                    "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=area",
                                    "-f", "rawvideo", "-pix_fmt", "bgr24", "-"});
  std::vector<Bytes> frames;
  // Raw frames have no separators, so the size alone marks where the next one starts: 640 * 360 *
  // 3 = 691200 bytes.
  const std::size_t size = std::size_t{3} * width * height;
  // If FFmpeg fails the list stays empty, and an incomplete frame at the end is dropped. The
  // caller notices either through the number of frames.
  for (std::size_t at = 0; r.exit_status == 0 && at + size <= r.out.size(); at += size)
    frames.emplace_back(r.out.begin() + static_cast<std::ptrdiff_t>(at),
                        r.out.begin() + static_cast<std::ptrdiff_t>(at + size));
  return frames;
}

// Every work picture of a movie that -fit makes smaller, against the same
// frames scaled by FFmpeg's area filter: the scaled movie sits centred in a
// black border, and every frame is within 40 dB of the reference. The fine
// detail of the synthetic scenes (one-pixel lines and text) is where pixel
// dropping would fail.
TEST(VideoSource, FitScalesEveryFrameByTheAreaItCovers) {
  struct TCase {
    const char* name;
    std::string file;
    std::vector<std::string> make;  // empty: the file exists already
    int width, height;              // the expected size of the scaled movie
  };
  // Declared before the cases because their paths point into it; all the movies of this test share
  // the one directory.
  TempDir dir;
  // ffv1 stores the pictures without loss, so the source and FFmpeg's filter start from the same
  // pixels and a difference can come only from decoding and scaling.
  std::vector<TCase> cases = {
      {"testsrc2 1920x1080", dir.file("hd.mkv"),
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=0.4", "-c:v", "ffv1"}, 640, 360},
      {"720x576 at 16:15", dir.file("pal.mkv"),
       {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=0.4", "-vf", "setsar=16/15", "-c:v", "ffv1"},
       640, 480},
      // 640x267 is padded to 640x272: two black rows above, three below.
      {"mandelbrot 1920x800", dir.file("wide.mkv"),
       {"-f", "lavfi", "-i", "mandelbrot=size=1920x800:rate=25", "-t", "0.2", "-c:v", "ffv1"}, 640, 267},
  };
  const std::string media = test_support::shared_media_dir();
  // The clip is optional: without it the generated scenes are still checked, and the message tells
  // which part was left out.
  if (!media.empty()) {
    // Real footage made larger first (the upscale is FFmpeg's, losslessly stored).
    cases.push_back({"carphone at 1280x720", dir.file("carphone.mkv"),
                     {"-i", media + "/carphone_pristine.mp4", "-t", "2", "-vf", "scale=1280:720:flags=lanczos,setsar=1",
                      "-c:v", "ffv1"},
                     640, 360});
  } else {
    std::cout << "the shared media folder is missing: real footage is left out\n";
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test_support::make_movie(c.file, c.make));
    TOpened o;
    // Both settings must be in place before the open, since the open already chooses the fitted
    // size and prints it.
    o.settings.no_sound = true;
    o.settings.fit_picture = true;
    ASSERT_TRUE(video_source_kit::try_open(o.source, c.file, c.file, o.error)) << o.error;
    const TMovieInfo& info = o.source.info();
    // With -fit, movie_width and movie_height are the scaled size, so everything that uses them
    // works on the smaller movie.
    ASSERT_EQ(info.movie_width, c.width);
    ASSERT_EQ(info.movie_height, c.height);
    EXPECT_NE(o.console.str().find("\n    scaled to: " + std::to_string(c.width) + "x" + std::to_string(c.height) + "\n"),
              std::string::npos)
        << o.console.str();
    const std::vector<Bytes> reference = area_scaled(c.file, c.width, c.height);
    // Also catches a failed FFmpeg run, which gives an empty list, before reference is indexed.
    ASSERT_EQ(static_cast<int>(reference.size()), info.frame_count);
    // Starts at the value that movie_psnr gives for equal pictures, so the first frame that
    // differs replaces it.
    double worst = 99.0;
    for (int f = 0; f < info.frame_count; ++f) {
      const std::uint8_t* p = video_source_kit::try_frame(o.source, f, o.error);
      ASSERT_NE(p, nullptr) << o.error;
      // The coder's path scales by itself, so it must come to the same bytes as the work picture;
      // -1 means that no difference was found.
      ASSERT_EQ(coder_frame_mismatch(o.source, f, p), -1) << "frame " << f;
      bool border_black = false;
      worst = std::min(worst, movie_psnr(p, info, reference[static_cast<std::size_t>(f)], border_black));
      ASSERT_TRUE(border_black) << "frame " << f;
    }
    std::cout << c.name << ": lowest PSNR against FFmpeg's area filter " << worst << " dB\n";
    // The worst single frame is held to the bound, not an average in which one bad frame could
    // disappear.
    EXPECT_GE(worst, 40.0);
  }
}

}  // namespace
