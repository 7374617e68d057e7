// The old method's frame step on 640 x 480 pictures already mapped to the
// palette (frames coded per second), next to a plain reference loop that
// compares every block of a frame with the block at the same place of the
// frame before (the floor of any exact-match coder). Pictures: the shared
// "carphone" footage scaled to 640 x 480 and mapped onto its own palette
// (skipped when the shared media are missing), and a synthetic scene. The
// whole-run figure against FFmpeg is bench/fast_coder_run.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <random>
#include <vector>

#include "colours/colour_reduction.h"
#include "coders/fast_coder.h"
#include "mve/movie_chunks.h"
#include "colours/palette.h"
#include "colours/pixel_mapping.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

// Camera-like index pictures (top row first): smooth gradients in few
// colours, a textured region panning by (2, 1) a frame, sensor noise in a
// band, and an unchanged rest.
std::vector<std::vector<std::uint8_t>> test_frames(int count) {
  std::mt19937 rng(3);
  std::vector<std::uint8_t> texture(static_cast<std::size_t>(W) * H);
  for (auto& v : texture) v = static_cast<std::uint8_t>(rng());
  std::vector<std::vector<std::uint8_t>> frames;
  for (int t = 0; t < count; ++t) {
    std::vector<std::uint8_t> f(static_cast<std::size_t>(W) * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint8_t v = static_cast<std::uint8_t>((x / 24 + y / 32) & 0xFF);
        if (x >= 160 && x < 480 && y >= 120 && y < 360)
          v = texture[static_cast<std::size_t>((y + t) % H) * W + (x + 2 * t) % W];
        if (y >= 400 && y < 424) v = static_cast<std::uint8_t>(rng());
        f[static_cast<std::size_t>(y) * W + x] = v;
      }
    frames.push_back(std::move(f));
  }
  return frames;
}

// The footage decoded by ffmpeg, mapped onto a palette of its own, top row
// first as the coders take their pictures.
std::vector<std::vector<std::uint8_t>> footage_frames() {
  std::vector<std::vector<std::uint8_t>> frames;
  const std::string clip = std::string(SHARED_MEDIA_DIR) + "/carphone_pristine.mp4";
  const std::string command = "ffmpeg -v error -i '" + clip + "' -vf scale=640:480 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return frames;
  std::vector<std::vector<std::uint8_t>> rgb;
  std::vector<std::uint8_t> picture(static_cast<std::size_t>(W) * H * 3);
  while (std::fread(picture.data(), 1, picture.size(), pipe) == picture.size()) rgb.push_back(picture);
  pclose(pipe);
  if (rgb.empty()) return frames;
  auto palette = palette_create(256);
  for (const auto& p : rgb) palette_add_rgb(*palette, p.data(), W, H);
  palette_compute(*palette);
  const TPaletteMapper mapper(*palette);
  for (const auto& p : rgb) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(W) * H);
    palette_map(mapper, p.data(), indices.data(), W, H);
    frames.push_back(std::move(indices));
  }
  return frames;
}

void code_frames(benchmark::State& state, const std::vector<std::vector<std::uint8_t>>& frames) {
  if (frames.empty()) {
    state.SkipWithError("no pictures (shared media missing?)");
    return;
  }
  TRunSettings settings;
  settings.old_method = true;
  TMovieInfo movie;
  movie.padded_width = W;
  movie.padded_height = H;
  movie.frames_per_second = 15.0;
  TFrameCounters counters;
  TPalette6 palette6;
  const TRunDecisions decisions;
  TMovieChunks chunks(TMovieChunksContext{settings, decisions, movie, counters, palette6});
  const std::unique_ptr<TPalette> palette = palette_create(max_palette_colours);
  TFastCoder coder(W, H, *palette, false, false);
  TMveFile file;
  file.create("/dev/null");
  std::size_t n = 0;
  for (auto _ : state) {
    counters.frame_number += 1;
    chunks.write_frame(file, coder.code_mapped_frame(frames[n++ % frames.size()].data()));
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void fast_code_footage(benchmark::State& state) {
  static const auto frames = footage_frames();
  code_frames(state, frames);
}

void fast_code_synthetic(benchmark::State& state) {
  static const auto frames = test_frames(16);
  code_frames(state, frames);
}

// Every block against the same block of the previous frame, row by row.
void reference_block_compare(benchmark::State& state) {
  const auto frames = test_frames(16);
  std::size_t n = 1;
  for (auto _ : state) {
    const auto& a = frames[n % frames.size()];
    const auto& b = frames[(n - 1) % frames.size()];
    int same = 0;
    for (int by = 0; by < H / 8; ++by)
      for (int bx = 0; bx < W / 8; ++bx) {
        bool equal = true;
        for (int r = 0; r < 8 && equal; ++r) {
          const std::size_t at = static_cast<std::size_t>(by * 8 + r) * W + bx * 8;
          equal = std::memcmp(&a[at], &b[at], 8) == 0;
        }
        same += equal;
      }
    benchmark::DoNotOptimize(same);
    ++n;
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(fast_code_footage)->Unit(benchmark::kMillisecond);
BENCHMARK(fast_code_synthetic)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_block_compare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
