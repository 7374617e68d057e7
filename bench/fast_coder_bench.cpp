// The old method's frame step on 640 x 480 pictures (frames coded per second),
// next to a plain reference loop that compares every block of a frame with
// the block at the same place of the frame before (the floor of any exact-match
// coder). The whole-run figure against FFmpeg is bench/fast_coder_run.sh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "movie_chunks.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

// Camera-like index pictures (bottom row first): smooth gradients in few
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

void fast_code_frames(benchmark::State& state) {
  const auto frames = test_frames(16);
  TRunSettings settings;
  settings.old_method = true;
  TMovieInfo movie;
  movie.padded_width = W;
  movie.padded_height = H;
  movie.frames_per_second = 15.0;
  TFrameCounters counters;
  TPalette6 palette6;
  std::ostringstream progress;
  TMovieChunksContext context{settings, movie, counters, palette6, 0};
  context.progress = &progress;
  TMovieChunks chunks(context);
  TMveFile file;
  file.create("/dev/null");
  chunks.frame_ring().create_frame_ring();
  std::size_t n = 0;
  for (auto _ : state) {
    chunks.code_mapped_frame(file, frames[n++ % frames.size()].data());
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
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

BENCHMARK(fast_code_frames)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_block_compare)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
