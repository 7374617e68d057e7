// The default method's frame coding (compress_frame: mapping, evaluation of
// every block, chains and steps, drawing the decoder view) on 640 x 480
// footage, with and without high quality, in frames per second; next to a
// plain reference loop that sums the squared error of every block of a frame
// against the previous frame's view (one error sum a block, the floor of any
// method that measures its candidates). The footage is the shared "carphone"
// clip scaled to 640 x 480 on a palette of its own; the whole-run figures
// against FFmpeg are bench/convert_speed.sh.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "colours/colour_reduction.h"
#include "colours/palette.h"
#include "colours/pixel_mapping.h"
#include "coders/default_coder.h"

namespace {

constexpr int W = 640;
constexpr int H = 480;

struct Footage {
  std::vector<std::vector<std::uint8_t>> rgb;  // top row first
  std::unique_ptr<TPalette> palette;
};

const Footage& footage() {
  static const Footage loaded = [] {
    Footage f;
    const std::string clip = std::string(SHARED_MEDIA_DIR) + "/carphone_pristine.mp4";
    const std::string command =
        "ffmpeg -v error -i '" + clip + "' -frames:v 40 -vf scale=640:480 -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      std::vector<std::uint8_t> picture(static_cast<std::size_t>(W) * H * 3);
      while (std::fread(picture.data(), 1, picture.size(), pipe) == picture.size()) f.rgb.push_back(picture);
      pclose(pipe);
    }
    f.palette = palette_create(256);
    for (const auto& p : f.rgb) palette_add_rgb(*f.palette, p.data(), W, H);
    palette_compute(*f.palette);
    return f;
  }();
  return loaded;
}

void compress(benchmark::State& state, bool high_quality) {
  const Footage& f = footage();
  if (f.rgb.empty()) {
    state.SkipWithError("no pictures (shared media missing?)");
    return;
  }
  TRunSettings settings;
  TMovieInfo movie;
  movie.padded_width = W;
  movie.padded_height = H;
  movie.fps_rounded = 30;
  TFrameCounters counters;
  TMveFile file;
  std::ostringstream console;
  TDefaultMethodCoder coder(settings, movie, counters, file, 0, 1000, console);
  coder.setup_encoder(W, H, *f.palette, false);
  // 300 kB/s at 30 frames a second, less the map and the chunk overhead.
  const std::int32_t budget = 300 * 1024 / 30 - 44 - 2400;
  std::size_t n = 0;
  for (auto _ : state) {
    coder.compress_frame(f.rgb[n++ % f.rgb.size()].data(), budget, high_quality);
    const TCodedFrame coded = coder.coded_frame();
    benchmark::DoNotOptimize(coded.payloads.data());
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void compress_default(benchmark::State& state) { compress(state, false); }
void compress_high_quality(benchmark::State& state) { compress(state, true); }

// Every block's squared error against the same block of the previous
// frame's view, pixel by pixel through the palette colours.
void reference_error_sums(benchmark::State& state) {
  const Footage& f = footage();
  if (f.rgb.size() < 2) {
    state.SkipWithError("no pictures (shared media missing?)");
    return;
  }
  std::uint8_t entries[1024] = {};
  palette_get(*f.palette, entries);
  std::vector<std::uint8_t> previous(static_cast<std::size_t>(W) * H);
  palette_map(TPaletteMapper(*f.palette), f.rgb[0].data(), previous.data(), W, H);
  std::size_t n = 1;
  for (auto _ : state) {
    const std::uint8_t* source = f.rgb[n++ % f.rgb.size()].data();
    std::int64_t total = 0;
    for (int by = 0; by < H / 8; ++by)
      for (int bx = 0; bx < W / 8; ++bx) {
        std::int32_t sum = 0;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) {
            const std::size_t at = static_cast<std::size_t>(by * 8 + y) * W + bx * 8 + x;
            const std::uint8_t* c = entries + 4 * previous[at];
            for (int k = 0; k < 3; ++k) {
              const int d = source[3 * at + static_cast<std::size_t>(k)] - c[k];
              sum += d * d;
            }
          }
        total += sum;
      }
    benchmark::DoNotOptimize(total);
  }
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(compress_default)->Unit(benchmark::kMillisecond);
// The first 12 frames exactly, for instruction counts under a profiler.
BENCHMARK(compress_default)->Name("compress_default_12_frames")->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_high_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_error_sums)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
