// Throughput of the palette unit on one core for a 640 x 480 frame: plain
// mapping through a palette mapper made whole and through a lazy one from
// empty (the old method's palette per frame), the half-resolution mapping,
// dithering, making a 256-colour palette's mapper, and pass 1 (histogram and
// median cut), next to a brute-force nearest-colour loop over the whole table
// (the reference the mapper replaces).
//
// The frame is a frame of the shared real clip scaled to 640 x 480 when ffmpeg
// and the clip are there, a synthetic picture otherwise. Mpx/s counters are
// megapixels per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "colours/colour_reduction.h"
#include "colours/palette.h"
#include "colours/pixel_mapping.h"

namespace {

constexpr int width = 640, height = 480;
constexpr std::size_t pixels = static_cast<std::size_t>(width) * height;

std::vector<std::uint8_t> synthetic_frame() {
  std::mt19937 random(3);
  std::vector<std::uint8_t> rgb(pixels * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &rgb[3 * (static_cast<std::size_t>(y) * width + x)];
      const int noise = static_cast<int>(random() % 9) - 4;
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / width + noise, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / height + noise, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(((x ^ y) & 255) / 2 + 64 + noise, 0, 255));
    }
  return rgb;
}

// Frame 30 of the real clip, red-green-blue top-down.
std::vector<std::uint8_t> clip_frame() {
  const std::string command = std::string("ffmpeg -v quiet -i '") + SHARED_MEDIA_DIR +
                              "/carphone_pristine.mp4' -vf 'select=eq(n\\,30),scale=640:480' -frames:v 1 "
                              "-f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  std::vector<std::uint8_t> rgb(pixels * 3);
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  const std::size_t got = std::fread(rgb.data(), 1, rgb.size(), pipe);
  pclose(pipe);
  if (got != rgb.size()) return {};
  return rgb;
}

const std::vector<std::uint8_t>& frame() {
  static const std::vector<std::uint8_t> picture = [] {
    std::vector<std::uint8_t> real = clip_frame();
    std::fprintf(stderr, "palette_bench: %s\n", real.empty() ? "synthetic frame" : "frame of carphone_pristine.mp4");
    return real.empty() ? synthetic_frame() : real;
  }();
  return picture;
}

// The frame's own 256-colour palette, as pass 1 computes it.
std::unique_ptr<TPalette> frame_palette() {
  auto palette = palette_create(256);
  palette_add_rgb(*palette, frame().data(), width, height);
  palette_compute(*palette);
  return palette;
}

void count_pixels(benchmark::State& state, std::size_t per_iteration) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * per_iteration));
  state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(state.iterations() * per_iteration) / 1e6,
                                               benchmark::Counter::kIsRate);
}

void BM_MapWarm(benchmark::State& state) {
  auto palette = frame_palette();
  const TPaletteMapper mapper(*palette);
  std::vector<std::uint8_t> out(pixels);
  for (auto _ : state) {
    palette_map(mapper, frame().data(), out.data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_MapWarm);

// Every iteration starts from an empty lazy mapper: the blocks the frame
// meets are made during the mapping.
void BM_MapCold(benchmark::State& state) {
  auto palette = frame_palette();
  TLazyPaletteMapper mapper(*palette);
  std::vector<std::uint8_t> out(pixels);
  for (auto _ : state) {
    mapper.forget();
    palette_map(mapper, frame().data(), out.data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_MapCold)->Unit(benchmark::kMillisecond);

// A 256-colour palette's mapper: all 512 blocks of cells.
void BM_MakeMapper(benchmark::State& state) {
  auto palette = frame_palette();
  for (auto _ : state) {
    const TPaletteMapper mapper(*palette);
    benchmark::DoNotOptimize(mapper.cell_nearest());
  }
}
BENCHMARK(BM_MakeMapper)->Unit(benchmark::kMillisecond);

void BM_MapHalfWarm(benchmark::State& state) {
  auto palette = frame_palette();
  const TPaletteMapper mapper(*palette);
  std::vector<std::uint8_t> out(pixels);
  for (auto _ : state) {
    palette_map_half(mapper, frame().data(), out.data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_MapHalfWarm);

void BM_DitherWarm(benchmark::State& state) {
  auto palette = frame_palette();
  const TPaletteMapper mapper(*palette);
  std::vector<std::uint8_t> out(pixels);
  for (auto _ : state) {
    palette_map_dither(mapper, frame().data(), out.data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_DitherWarm);

void BM_DitherCold(benchmark::State& state) {
  auto palette = frame_palette();
  TLazyPaletteMapper mapper(*palette);
  std::vector<std::uint8_t> out(pixels);
  for (auto _ : state) {
    mapper.forget();
    palette_map_dither(mapper, frame().data(), out.data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_DitherCold)->Unit(benchmark::kMillisecond);

// The reference: for every pixel, the nearest colour of its cell centre over
// the whole table (what the mapper answers), no table at all.
void BM_BruteForceMap(benchmark::State& state) {
  auto palette = frame_palette();
  std::vector<std::uint8_t> out(pixels);
  const std::uint8_t* rgb = frame().data();
  for (auto _ : state) {
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::int32_t r = (rgb[3 * i] >> 2) * 4 + 2, g = (rgb[3 * i + 1] >> 2) * 4 + 2,
                         b = (rgb[3 * i + 2] >> 3) * 8 + 4;
      std::int32_t best = 0, best_distance = INT32_MAX;
      for (std::int32_t k = 0; k < palette->colour_count; ++k) {
        const TPaletteColour& c = palette->colour_table[k];
        const std::int32_t d = colour_distance(r, g, b, c.red, c.green, c.blue);
        if (d < best_distance) best_distance = d, best = k;
      }
      out[i] = static_cast<std::uint8_t>(best);
    }
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_BruteForceMap)->Unit(benchmark::kMillisecond);

// Pass 1 for one frame: the histogram, then the median cut.
void BM_AddFrame(benchmark::State& state) {
  auto palette = palette_create(256);
  for (auto _ : state) {
    palette_add_rgb(*palette, frame().data(), width, height);
    benchmark::ClobberMemory();
  }
  count_pixels(state, pixels);
}
BENCHMARK(BM_AddFrame);

void BM_Compute(benchmark::State& state) {
  auto palette = palette_create(256);
  for (auto _ : state) {
    state.PauseTiming();
    palette_add_rgb(*palette, frame().data(), width, height);
    state.ResumeTiming();
    palette_compute(*palette);
  }
}
BENCHMARK(BM_Compute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
