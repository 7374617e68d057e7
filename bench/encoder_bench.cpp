// The default method's frame coding (compress_frame: mapping, evaluation of
// every block, chains and steps, drawing the decoder view) on 640 x 480
// footage, with and without high quality, in frames per second; next to a
// plain reference loop that sums the squared error of every block of a frame
// against the previous frame's view (one error sum a block, the floor of any
// method that measures its candidates). The footage is the shared "carphone"
// clip scaled to 640 x 480 on a palette of its own; the whole-run figures
// against FFmpeg are bench/convert_speed.sh. The motion search's kernels
// alone, in blocks per second, each set the build has (plain_kernels, and
// sse2_kernels where the target has SSE2) side by side.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "blocks/error_kernels.h"
#include "blocks/frame_buffers.h"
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

// The second picture's blocks against the first one's view, as the whole
// motion search sees them: the view's colours and its quadrant sums.
struct MotionPictures {
  TFrameViews views;
  const std::uint8_t* source = nullptr;
  std::size_t row_step = 3 * W;
};

const MotionPictures* motion_pictures() {
  static const std::unique_ptr<MotionPictures> made = []() -> std::unique_ptr<MotionPictures> {
    const Footage& f = footage();
    if (f.rgb.size() < 2) return nullptr;
    auto m = std::make_unique<MotionPictures>();
    TFrameViews& views = m->views;
    views.setup(W, H);
    palette_get(*f.palette, views.palette_rgb.data());
    views.rotate_views(true);
    palette_map(TPaletteMapper(*f.palette), f.rgb[0].data(), views.current_view.get(), W, H);
    views.rotate_views(true);  // the mapped picture becomes the previous view, with its colours
    views.previous_quadrant_sums = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(W) * H);
    views.sum_previous_quadrants(0, H);
    m->source = f.rgb[1].data();
    return m;
  }();
  return made.get();
}

// Every block whose 16 x 16 displacements all lie inside the picture, by its
// top-left pixel offset.
template <typename TBlock>
std::int64_t for_each_inner_block(TBlock block) {
  std::int64_t blocks = 0;
  for (std::int32_t y = 8; y + 16 <= H; y += 8)
    for (std::int32_t x = 8; x + 16 <= W; x += 8, ++blocks) block(y * W + x);
  return blocks;
}

// Every displacement's error, the best so far its limit (the search without
// the bounds), through the kernels prepare and beats.
template <auto prepare, auto beats>
void motion_errors(benchmark::State& state) {
  const MotionPictures* m = motion_pictures();
  if (m == nullptr) {
    state.SkipWithError("no pictures (shared media missing?)");
    return;
  }
  const std::uint8_t* shown = m->views.previous_view_rgb.get();
  std::int64_t blocks = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    total = 0;
    blocks += for_each_inner_block([&](std::int32_t offset) {
      const auto source = prepare(m->source + 3 * static_cast<std::size_t>(offset), m->row_step);
      std::int32_t best = std::numeric_limits<std::int32_t>::max();
      for (std::int32_t dy = -8; dy < 8; ++dy)
        for (std::int32_t dx = -8; dx < 8; ++dx) {
          std::int32_t error = 0;
          const std::size_t at = 3 * static_cast<std::size_t>(offset + dy * W + dx);
          if (beats(source, shown + at, m->row_step, best, error)) best = error;
        }
      total += best;
    });
    benchmark::DoNotOptimize(total);
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["best_errors"] = static_cast<double>(total);  // the same for every set
}

// The bounds of every row of displacements, at the limit the block's own
// place in the previous view gives, through the kernels prepare and within.
template <auto prepare, auto within>
void motion_bounds(benchmark::State& state) {
  const MotionPictures* m = motion_pictures();
  if (m == nullptr) {
    state.SkipWithError("no pictures (shared media missing?)");
    return;
  }
  const std::uint64_t* sums = m->views.previous_quadrant_sums.get();
  const std::array<std::int32_t, 4> quadrant_offsets = {0, 4, 4 * W, 4 * W + 4};
  std::int64_t blocks = 0;
  std::uint32_t passed = 0;
  for (auto _ : state) {
    passed = 0;
    blocks += for_each_inner_block([&](std::int32_t offset) {
      const TQuadrantSums source_sums =
          source_quadrant_sums(m->source + 3 * static_cast<std::size_t>(offset), m->row_step);
      const auto source = prepare(source_sums);
      const std::int64_t own_bound =
          quadrant_bound(source_sums, [&](std::size_t q) { return sums[offset + quadrant_offsets[q]]; });
      const auto best = static_cast<std::int32_t>(std::max<std::int64_t>(own_bound / 16, 1));
      for (std::int32_t dy = -8; dy < 8; ++dy) {
        const std::uint64_t* row = sums + offset + dy * W - 8;
        const std::array<const std::uint64_t*, 4> quadrants = {row + quadrant_offsets[0], row + quadrant_offsets[1],
                                                               row + quadrant_offsets[2], row + quadrant_offsets[3]};
        passed += static_cast<std::uint32_t>(std::popcount(within(quadrants, source, best)));
      }
    });
    benchmark::DoNotOptimize(passed);
  }
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(blocks), benchmark::Counter::kIsRate);
  state.counters["passed"] = static_cast<double>(passed);  // the same for every set
}

void motion_errors_plain(benchmark::State& state) {
  motion_errors<plain_kernels::motion_source, plain_kernels::displacement_beats>(state);
}
void motion_bounds_plain(benchmark::State& state) {
  motion_bounds<plain_kernels::quadrant_bound_source, plain_kernels::displacements_within_bound>(state);
}
#ifdef __SSE2__
void motion_errors_sse2(benchmark::State& state) {
  motion_errors<sse2_kernels::motion_source, sse2_kernels::displacement_beats>(state);
}
void motion_bounds_sse2(benchmark::State& state) {
  motion_bounds<sse2_kernels::quadrant_bound_source, sse2_kernels::displacements_within_bound>(state);
}
#endif

}  // namespace

BENCHMARK(compress_default)->Unit(benchmark::kMillisecond);
// The first 12 frames exactly, for instruction counts under a profiler.
BENCHMARK(compress_default)->Name("compress_default_12_frames")->Iterations(12)->Unit(benchmark::kMillisecond);
BENCHMARK(compress_high_quality)->Unit(benchmark::kMillisecond);
BENCHMARK(reference_error_sums)->Unit(benchmark::kMillisecond);
BENCHMARK(motion_errors_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(motion_bounds_plain)->Unit(benchmark::kMillisecond);
#ifdef __SSE2__
BENCHMARK(motion_errors_sse2)->Unit(benchmark::kMillisecond);
BENCHMARK(motion_bounds_sse2)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK_MAIN();
