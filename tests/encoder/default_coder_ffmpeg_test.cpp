// The decoder view is the truth: movies coded by the default coder and written
// by the frame chunks are decoded by FFmpeg, and every decoded frame must be,
// index for index, the encoder's current_view after that frame. The scene
// exercises every code the default method produces.
#include <gtest/gtest.h>

#include <array>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "movie_chunks_test_kit.h"
#include "coders/default_coder.h"
#include "frame_encoder_test_kit.h"
#include "mve/movie_chunks.h"
#include "test_support.h"

using encoder_kit::Bytes;

namespace {

constexpr int scene_width = 128;  // a multiple of 64: FFmpeg's rows have no padding
constexpr int scene_height = 96;

// An RGB scene, frame by frame, built from the cube palette's colours (so the
// mapping keeps them) with a band of off-palette noise:
// block rows 0-1: a still texture (left) and two textures alternating (right);
// rows 2-5: per column one colour, quadrants, checkerboard, 2x2 cells, two and
//           four colours by pixel, renewed every frame;
// rows 6-7: two and four colours per quadrant, renewed every frame;
// rows 8-10: a textured sprite moving by (3, 2) a frame over a flat ground;
// row 11: noise.
class Scene {
 public:
  explicit Scene(const std::uint8_t* palette_rgb) : rgb_(palette_rgb) {
    std::mt19937 still(1);
    for (auto& c : still_texture_) c = pick_colour(still);
    for (auto& c : alternate_[0]) c = pick_colour(still);
    for (auto& c : alternate_[1]) c = pick_colour(still);
    for (auto& c : sprite_) c = pick_colour(still);
  }

  Bytes frame(int f) const {
    Bytes rgb(static_cast<std::size_t>(scene_width * scene_height * 3));
    std::mt19937 random(static_cast<std::uint32_t>(100 + f));
    auto put = [&](int x, int y, std::uint8_t index) {
      std::copy_n(rgb_ + 4 * index, 3, &rgb[static_cast<std::size_t>((y * scene_width + x) * 3)]);
    };
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < scene_width; ++x)
        put(x, y, x < 64 ? still_texture_[static_cast<std::size_t>(y * 64 + x)]
                         : alternate_[static_cast<std::size_t>(f % 2)][static_cast<std::size_t>(y * 64 + x - 64)]);
    for (int by = 2; by < 8; ++by)
      for (int bx = 0; bx < scene_width / 8; ++bx) pattern_block(bx, by, random, put);
    const std::uint8_t ground = 43;
    for (int y = 64; y < 88; ++y)
      for (int x = 0; x < scene_width; ++x) put(x, y, ground);
    const int sx = 10 + 3 * f;
    const int sy = 64 + (2 * f) % 8;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        if (sx + x < scene_width && sy + y < 88) put(sx + x, sy + y, sprite_[static_cast<std::size_t>(y * 16 + x)]);
    for (int y = 88; y < 96; ++y)
      for (int x = 0; x < scene_width * 3; ++x) rgb[static_cast<std::size_t>(y * scene_width * 3 + x)] = static_cast<std::uint8_t>(random());
    return rgb;
  }

 private:
  static std::uint8_t pick_colour(std::mt19937& random) { return static_cast<std::uint8_t>(random() % 256); }

  template <class Put>
  void pattern_block(int bx, int by, std::mt19937& random, Put& put) const {
    std::array<std::uint8_t, 4> c{};
    for (auto& v : c) v = pick_colour(random);
    std::array<std::uint8_t, 16> cells{};
    for (auto& v : cells) v = pick_colour(random);
    const int kind = by < 6 ? (bx + by) % 6 : 6 + (bx % 2);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        std::uint8_t v = c[0];
        const std::uint32_t r = random();
        switch (kind) {
          case 0: v = c[0]; break;                                  // one colour
          case 1: v = c[(y / 4) * 2 + x / 4]; break;                // one colour a quadrant
          case 2: v = c[(x + y) % 2]; break;                        // checkerboard
          case 3:                                                   // 2x2 cells of 4 or 16 colours
            v = bx % 2 ? cells[static_cast<std::size_t>(x / 2 + 4 * (y / 2))] : c[(x / 2 + 3 * (y / 2)) % 4];
            break;
          case 4: v = c[r % 2]; break;                              // two colours
          case 5: v = c[r % 4]; break;                              // four colours
          case 6: v = c[(r % 2) + ((x / 4 + y / 4) % 2) * 2]; break;  // two colours a quadrant
          default: {                                                // four colours a quadrant
            const int q = (y / 4) * 2 + x / 4;
            v = static_cast<std::uint8_t>((c[r % 4] + 37 * q) % 256);
          }
        }
        put(bx * 8 + x, by * 8 + y, v);
      }
  }

  const std::uint8_t* rgb_;
  std::array<std::uint8_t, 16 * 64> still_texture_{};
  std::array<std::array<std::uint8_t, 16 * 64>, 2> alternate_{};
  std::array<std::uint8_t, 16 * 16> sprite_{};
};

struct RoundTripResult {
  std::map<int, long> codes;  // code -> blocks
  std::string ffmpeg_warnings;
  int frames_compared = 0;
  int frames_different = 0;
  std::string console;
};

// Codes and writes frames with the default method, then compares FFmpeg's
// decoding with the decoder views.
RoundTripResult round_trip(const std::string& path, const std::vector<Bytes>& rgb_frames, TRunSettings settings,
                           TPalette& palette) {
  RoundTripResult result;
  TMovieInfo movie;
  movie.padded_width = movie.movie_width = scene_width;
  movie.padded_height = movie.movie_height = scene_height;
  movie.frames_per_second = 15.0;
  movie.fps_rounded = 15;
  movie.frame_count = static_cast<std::int32_t>(rgb_frames.size());
  TFrameCounters counters;
  TPalette6 palette6;
  std::uint8_t entries[1024] = {};
  palette6.palette_colours = palette_get(palette, entries);
  for (int i = 0; i < 256; ++i) {
    palette6.red[i] = static_cast<std::uint8_t>(entries[4 * i] >> 2);
    palette6.green[i] = static_cast<std::uint8_t>(entries[4 * i + 1] >> 2);
    palette6.blue[i] = static_cast<std::uint8_t>(entries[4 * i + 2] >> 2);
  }
  TMveFile file;
  std::ostringstream console;
  TDefaultMethodCoder coder(settings, movie, counters, file, 0, static_cast<std::int32_t>(rgb_frames.size()) - 1,
                            console);
  const TRunDecisions decisions;
  TMovieChunks chunks(TMovieChunksContext{settings, decisions, movie, counters, palette6});

  file.create(path);
  file.write_file_header();
  chunks.write_video_setup(file);
  coder.setup_encoder(scene_width, scene_height, palette, settings.dither);
  std::vector<Bytes> views;
  for (const Bytes& rgb : rgb_frames) {
    counters.frame_number += 1;
    chunks.write_frame(file, coder.code_frame(rgb.data(), 0));
    const std::uint8_t* view = coder.views().current_view.get();
    views.emplace_back(view, view + scene_width * scene_height);
  }
  file.write_stream_end();
  file.write_file_end();
  file.close();
  coder.free_rate_window();
  result.console = console.str();

  // The codes of every decoding map.
  std::vector<movie_chunks_kit::Chunk> parsed;
  std::string error;
  EXPECT_TRUE(movie_chunks_kit::parse_mve(test_support::read_file(path), parsed, error)) << error;
  for (const auto& chunk : parsed)
    for (const auto& op : chunk.opcodes)
      if (op.type == decoding_map)
        for (std::uint8_t b : op.payload) {
          ++result.codes[b & 15];
          ++result.codes[b >> 4];
        }

  result.ffmpeg_warnings = test_support::decode_warnings(path);
  const std::vector<test_support::Bytes> decoded = test_support::decode_frames(path, "pal8", &error);
  EXPECT_EQ(decoded.size(), views.size()) << error;
  for (std::size_t f = 0; f < std::min(decoded.size(), views.size()); ++f) {
    ++result.frames_compared;
    const Bytes indices = movie_chunks_kit::pal8_indices(decoded[f], scene_width, scene_height);
    if (indices != views[f]) ++result.frames_different;
  }
  return result;
}

}  // namespace

TEST(EncoderFfmpeg, DecoderViewEqualsFfmpegAndEveryCodeIsUsed) {
  test_support::TempDir dir;
  auto palette = encoder_kit::cube_palette();
  std::uint8_t entries[1024] = {};
  palette_get(*palette, entries);
  const Scene scene(entries);
  std::vector<Bytes> frames;
  for (int f = 0; f < 8; ++f) frames.push_back(scene.frame(f));

  struct Run {
    const char* name;
    std::int32_t rate;
    bool high_quality;
    bool dither;
    bool refined = false;  // the exact mapping, whose stages fit their colours to the source
  };
  // 192 blocks a frame at 15 frames per second.
  const Run runs[] = {
      {"generous rate, high quality", 15 * 9000, true, false},
      {"tight rate, high quality", 15 * 1800, true, false},
      {"middle rate", 15 * 3500, false, false},
      {"middle rate, dithered", 15 * 3500, true, true},
      {"tight rate, refined", 15 * 1800, false, false, true},
  };
  auto refined_palette = encoder_kit::cube_palette();
  refined_palette->refined = true;
  std::map<int, long> all_codes;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.name);
    TRunSettings settings;
    settings.rate_limit = run.rate;
    settings.high_quality = run.high_quality;
    settings.dither = run.dither;
    const RoundTripResult r = round_trip(dir.file("scene.mve"), frames, settings, run.refined ? *refined_palette : *palette);
    EXPECT_EQ(r.ffmpeg_warnings, "");
    EXPECT_EQ(r.frames_compared, 8);
    EXPECT_EQ(r.frames_different, 0);
    EXPECT_EQ(r.console.find("Error"), std::string::npos) << r.console;
    for (const auto& [code, count] : r.codes) all_codes[code] += count;
  }
  std::string seen;
  for (const auto& [code, count] : all_codes)
    seen.append(" ").append(std::to_string(code)).append(":").append(std::to_string(count));
  std::cout << "blocks by code:" << seen << "\n";
  for (int code : {0x0, 0x1, 0x4, 0x7, 0x8, 0x9, 0xA, 0xB, 0xC, 0xD, 0xE, 0xF})
    EXPECT_GT(all_codes[code], 0) << "code " << code << " never chosen; codes seen:" << seen;
  for (int code : {0x2, 0x3, 0x5, 0x6}) EXPECT_EQ(all_codes[code], 0) << "code " << code;
}
