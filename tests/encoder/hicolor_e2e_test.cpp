// -hicolor end to end: 16-bit movies made by quarvel from synthetic clips
// with every method, read by FFmpeg (without a warning, as 16-bit video) and
// by tovel's decoder, which must show exactly the frames FFmpeg decodes.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>
#include <map>
#include <string>
#include <vector>

#include "blocks/hicolor_blocks.h"
#include "movie_decoder.h"
#include "test_support.h"

namespace {

using test_support::Bytes;

struct TShown : mve::TMovieEvents {
  const mve::TMovieDecoder* decoder = nullptr;
  std::vector<std::vector<std::uint16_t>> frames;
  std::map<int, long> codes;  // blocks per code over the movie
  void on_show_frame() override {
    const auto& v = decoder->video16();
    frames.emplace_back(v.picture(), v.picture() + v.width() * v.height());
  }
};

// Decodes a movie with tovel's decoder, counting the codes of every map.
TShown decode_with_tovel(const std::string& path) {
  const Bytes bytes = test_support::read_file(path);
  TShown shown;
  mve::TMovieDecoder decoder(shown);
  shown.decoder = &decoder;
  for (const mve::TChunk& chunk : mve::split_chunks(bytes.data(), bytes.size()))
    for (const mve::TOpcode& op : mve::split_opcodes(chunk)) {
      if (op.type == 0x0F)
        for (std::size_t i = 0; i < op.length; ++i) {
          ++shown.codes[op.data[i] & 0xF];
          ++shown.codes[op.data[i] >> 4];
        }
      decoder.handle(op);
    }
  EXPECT_TRUE(decoder.true_colour()) << path;
  return shown;
}

// Colours whose 8-bit components are widened 5-bit values, so that the
// reduction to 15 bits keeps them exactly.
std::array<std::uint8_t, 3> exact_colour(std::mt19937& rng) {
  std::array<std::uint8_t, 3> c{};
  for (auto& v : c) {
    const int five = static_cast<int>(rng() % 32);
    v = static_cast<std::uint8_t>(five << 3 | five >> 2);
  }
  return c;
}

Bytes exact_coder_frames() {
  constexpr int w = 64;  // two rows of eight blocks
  std::mt19937 rng(77);
  std::vector<std::array<std::uint8_t, 3>> top(w * 8), bottom(w * 8);
  // Block b of the top row: the colour of pixel (x, y) inside it.
  for (int b = 0; b < 8; ++b) {
    std::vector<std::array<std::uint8_t, 3>> colours(64);
    for (auto& c : colours) c = exact_colour(rng);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        int pick = 0;
        switch (b) {
          case 0: pick = 0; break;                                         // one colour
          case 1: pick = (y / 4) * 2 + x / 4; break;                       // quadrants
          case 2: pick = (y / 2) * 4 + x / 2; break;                       // 2x2 cells
          case 3: pick = static_cast<int>(rng() % 2); break;               // two colours
          case 4: pick = static_cast<int>(rng() % 3); break;               // three colours
          case 5: pick = static_cast<int>(rng() % 4); break;               // four colours
          default: pick = 8 * y + x; break;                                // noise
        }
        top[static_cast<std::size_t>(y * w + 8 * b + x)] = colours[static_cast<std::size_t>(pick)];
      }
  }
  for (auto& c : bottom) c = exact_colour(rng);
  Bytes out;
  auto put = [&out](const std::array<std::uint8_t, 3>& c) { out.insert(out.end(), c.begin(), c.end()); };
  for (int frame = 0; frame < 3; ++frame) {
    for (const auto& c : top) put(c);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < w; ++x) put(bottom[static_cast<std::size_t>(y * w + (frame == 1 && x > 0 ? x - 1 : x))]);
  }
  return out;
}

class HicolorMovies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_support::TempDir;
    // Moving colour bars and noise (every kind of block), with sound.
    ASSERT_TRUE(test_support::make_movie(dir_->file("clip.avi"), {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=15", "-f", "lavfi", "-i",
                                      "sine=f=440:r=22050", "-t", "2", "-shortest", "-c:v", "ffv1", "-c:a",
                                      "pcm_s16le"}));
    // A small clip built block by block so that the exact coder needs each
    // of its codes: frame 1 one colour, quadrants, 2x2 cells, two, three and
    // four colours, noise; frame 2 the top row again, the bottom row's noise
    // moved one pixel right; frame 3 the first frame's top row again.
    const Bytes frames = exact_coder_frames();
    test_support::write_file(dir_->file("small.rgb"), frames);
    ASSERT_TRUE(test_support::make_movie(dir_->file("small.avi"), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
                                                                   "64x16", "-r", "10", "-i", dir_->file("small.rgb"),
                                                                   "-c:v", "ffv1"}));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string file(const std::string& name) { return dir_->file(name); }
  static test_support::CommandResult quarvel(const std::vector<std::string>& args) {
    std::vector<std::string> all = {QUARVEL_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return test_support::run(all);
  }
  // Converts, then checks FFmpeg and tovel against each other frame by frame.
  static TShown convert_and_compare(const std::string& input, const std::string& output,
                                    const std::vector<std::string>& options, bool ffmpeg_reads_pieces = true) {
    std::vector<std::string> args = {input, output};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = quarvel(args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Video: 16-bit colour"), std::string::npos) << r.out;
    TShown shown = decode_with_tovel(output);
    if (!ffmpeg_reads_pieces) return shown;
    EXPECT_EQ(test_support::decode_warnings(output), "") << output;
    std::string error;
    const auto frames = test_support::decode_frames(output, "rgb555le", &error);
    EXPECT_EQ(frames.size(), shown.frames.size()) << error;
    for (std::size_t f = 0; f < frames.size() && f < shown.frames.size(); ++f) {
      int differences = 0;
      for (std::size_t i = 0; i < shown.frames[f].size(); ++i)
        if (((frames[f][2 * i] | frames[f][2 * i + 1] << 8) ^ shown.frames[f][i]) & 0x7FFF) ++differences;
      EXPECT_EQ(differences, 0) << output << " frame " << f + 1;
    }
    return shown;
  }
  static test_support::TempDir* dir_;
};
test_support::TempDir* HicolorMovies::dir_ = nullptr;

TEST_F(HicolorMovies, EveryMethodDecodesAlikeInFfmpegAndTovel) {
  const std::vector<std::vector<std::string>> methods = {
      {"-hicolor"}, {"-hicolor", "-hq"}, {"-hicolor", "-dither"}, {"-hicolor", "-rate", "1200"},
      {"-hicolor", "-size", "0.2"}, {"-hicolor", "-start", "5", "-len", "10"}, {"-hicolor", "-compat", "-hq"},
      {"-hicolor", "-r", "10", "-ar", "11025", "-ac", "2"}};
  int k = 0;
  for (const auto& method : methods) {
    SCOPED_TRACE(::testing::PrintToString(method));
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "m" + a temporary string.
    std::string name = "m";
    name += std::to_string(k++);
    name += ".mve";
    const TShown shown = convert_and_compare(file("clip.avi"), file(name), method);
    EXPECT_FALSE(shown.frames.empty());
  }
}

TEST_F(HicolorMovies, TheExactCoderUsesEveryCodeItKnowsAndDrawsTheReducedFrames) {
  const TShown shown = convert_and_compare(file("small.avi"), file("old.mve"), {"-hicolor", "-old", "-ns"});
  for (int code : {0x0, 0x1, 0x4, 0x7, 0x9, 0xB, 0xC, 0xD, 0xE}) EXPECT_GT(shown.codes.count(code), 0u) << code;
  // The exact coder shows every pixel as its nearest 15-bit colour (here the
  // very colour of the source).
  std::string error;
  const auto source = test_support::decode_frames(file("small.avi"), "rgb24", &error);
  ASSERT_EQ(source.size(), shown.frames.size()) << error;
  int differences = 0;
  for (std::size_t f = 0; f < source.size(); ++f)
    for (std::size_t i = 0; i < shown.frames[f].size(); ++i) {
      const int want = nearest5(source[f][3 * i]) << 10 | nearest5(source[f][3 * i + 1]) << 5 | nearest5(source[f][3 * i + 2]);
      if ((shown.frames[f][i] & 0x7FFF) != want) ++differences;
    }
  EXPECT_EQ(differences, 0);
}

TEST_F(HicolorMovies, TheDefaultMethodUsesTheCodesOfTheRateControl) {
  const TShown shown = convert_and_compare(file("clip.avi"), file("codes.mve"), {"-hicolor", "-hq", "-rate", "200"});
  for (int code : {0x0, 0x1, 0x4, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE}) EXPECT_GT(shown.codes.count(code), 0u) << code;
  for (int code : {0x2, 0x3, 0x5, 0x6, 0xF}) EXPECT_EQ(shown.codes.count(code), 0u) << code;
}

TEST_F(HicolorMovies, SplitFramesOfTheExactCoderPlayInTovel) {
  // Raw 15-bit noise passes the split threshold in every frame.
  ASSERT_TRUE(test_support::make_movie(file("noise.avi"), {"-f", "lavfi", "-i", "nullsrc=size=320x240:rate=5,format=rgb24,geq=r='random(1)*255':g=128:b=128",
                                    "-t", "1", "-c:v", "ffv1"}));
  const auto r = quarvel({file("noise.avi"), file("split.mve"), "-hicolor", "-old"});
  ASSERT_EQ(r.exit_status, 0) << r.out;
  EXPECT_NE(r.out.find("were split"), std::string::npos) << r.out;
  const TShown shown = decode_with_tovel(file("split.mve"));
  std::string error;
  const auto source = test_support::decode_frames(file("noise.avi"), "rgb24", &error);
  ASSERT_EQ(source.size(), shown.frames.size()) << error;
  // Every frame is the source reduced to 15 bits: green and blue stay 128.
  for (const auto& frame : shown.frames)
    for (const std::uint16_t c : frame) ASSERT_EQ(c & 0x3FF, 16 << 5 | 16);
}

TEST_F(HicolorMovies, TheMovieIsTheSameForEveryNumberOfThreads) {
  for (const std::vector<std::string>& method : {std::vector<std::string>{"-hicolor"}, {"-hicolor", "-hq", "-dither"}}) {
    std::vector<std::string> one = {file("clip.avi"), file("t1.mve"), "-threads", "1"};
    std::vector<std::string> many = {file("clip.avi"), file("t5.mve"), "-threads", "5"};
    one.insert(one.end(), method.begin(), method.end());
    many.insert(many.end(), method.begin(), method.end());
    ASSERT_EQ(quarvel(one).exit_status, 0);
    ASSERT_EQ(quarvel(many).exit_status, 0);
    EXPECT_EQ(test_support::read_file(file("t1.mve")), test_support::read_file(file("t5.mve")));
  }
}

TEST_F(HicolorMovies, PaletteOptionsAreRefusedNamingThePair) {
  test_support::write_file(file("some.pal"), Bytes{'x'});
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-hicolor", "-p", file("some.pal")}, "-hicolor and -p"},
      {{"-act", "-hicolor"}, "-hicolor and -act"},
      {{"-hicolor", "-old", "-loc"}, "-hicolor and -loc"},
      {{"-refine", "-hicolor"}, "-hicolor and -refine"}};
  for (const auto& [options, pair] : cases) {
    std::vector<std::string> args = {file("clip.avi"), file("refused.mve")};
    args.insert(args.end(), options.begin(), options.end());
    const auto r = quarvel(args);
    EXPECT_EQ(r.exit_status, 2) << pair;
    EXPECT_NE(r.err.find(pair + " cannot be used together"), std::string::npos) << r.err;
    EXPECT_FALSE(test_support::file_exists(file("refused.mve"))) << pair;
  }
}

TEST_F(HicolorMovies, NoPaletteFileAndThe8BitOptionsUnchanged) {
  const auto r = quarvel({file("clip.avi"), file("nopal.mve"), "-hicolor"});
  ASSERT_EQ(r.exit_status, 0);
  EXPECT_FALSE(test_support::file_exists(file("nopal.pal")));
  EXPECT_NE(r.out.find("Pass 1 skipped. A 16-bit movie has no palette."), std::string::npos) << r.out;
  // The 8-bit movie of the same clip keeps its palette and its depth.
  ASSERT_EQ(quarvel({file("clip.avi"), file("eight.mve")}).exit_status, 0);
  EXPECT_TRUE(test_support::file_exists(file("eight.pal")));
  const auto probe = test_support::run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=pix_fmt", "-of", "csv=p=0", file("eight.mve")});
  EXPECT_EQ(probe.out, "pal8\n");
}

}  // namespace

namespace {

// PSNR (RGB) of a movie's frames as FFmpeg decodes them against the source's.
double movie_psnr(const std::string& movie, const std::vector<Bytes>& source) {
  std::string error;
  const auto decoded = test_support::decode_frames(movie, "rgb24", &error);
  EXPECT_EQ(decoded.size(), source.size()) << error;
  double squares = 0, count = 0;
  for (std::size_t f = 0; f < decoded.size() && f < source.size(); ++f)
    for (std::size_t i = 0; i < decoded[f].size() && i < source[f].size(); ++i) {
      const double d = static_cast<double>(decoded[f][i]) - source[f][i];
      squares += d * d;
      count += 1;
    }
  return count == 0 ? 0.0 : 10.0 * std::log10(255.0 * 255.0 / (squares / count));
}

}  // namespace

// The real footage (320 x 240, with sound) with every method: FFmpeg and
// tovel agree, the exact coder draws the nearest 15-bit colours, and at
// 1200 KB/s the 16-bit movie lies at least 1 dB closer to the source than
// the 8-bit default in no more bytes.
TEST_F(HicolorMovies, RealFootageWithEveryMethod) {
  const std::string media = test_support::shared_media_dir();
  if (media.empty()) GTEST_SKIP() << "shared media folder missing: real-footage check skipped";
  const std::string clip = media + "/realshort.mp4";
  std::string error;
  const auto source = test_support::decode_frames(clip, "rgb24", &error);
  ASSERT_FALSE(source.empty()) << error;

  for (const std::vector<std::string>& method :
       {std::vector<std::string>{"-hicolor", "-hq"}, {"-hicolor", "-dither", "-rate", "600"}}) {
    SCOPED_TRACE(::testing::PrintToString(method));
    convert_and_compare(clip, file("real.mve"), method);
  }
  convert_and_compare(clip, file("real.mve"), {"-hicolor", "-rate", "1200"});
  const double hicolor = movie_psnr(file("real.mve"), source);
  const auto hicolor_bytes = test_support::read_file(file("real.mve")).size();
  const auto eight = quarvel({clip, file("real8.mve"), "-rate", "1200"});
  ASSERT_EQ(eight.exit_status, 0) << eight.out;
  const double palette = movie_psnr(file("real8.mve"), source);
  EXPECT_GT(hicolor, palette + 1.0) << "16-bit " << hicolor << " dB, 8-bit " << palette << " dB";
  EXPECT_LE(hicolor_bytes, test_support::read_file(file("real8.mve")).size());

  // The exact coder's frames are split (raw 15-bit blocks): tovel shows
  // every frame as the source's nearest 15-bit colours.
  const TShown exact = convert_and_compare(clip, file("real-old.mve"), {"-hicolor", "-old"}, false);
  ASSERT_EQ(exact.frames.size(), source.size());
  long differences = 0;
  for (std::size_t f = 0; f < source.size(); ++f)
    for (std::size_t i = 0; i < exact.frames[f].size(); ++i) {
      const int want = nearest5(source[f][3 * i]) << 10 | nearest5(source[f][3 * i + 1]) << 5 | nearest5(source[f][3 * i + 2]);
      if ((exact.frames[f][i] & 0x7FFF) != want) ++differences;
    }
  EXPECT_EQ(differences, 0);
}
