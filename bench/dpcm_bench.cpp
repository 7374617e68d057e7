// Throughput of compress_audio on one core, next to a plain copy of the same
// bytes (the floor of any pass over the chunk buffer). Chunks are the size a
// movie uses: 22050 Hz at 15 frames a second, and 44100 Hz stereo at 30.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "mve/dpcm.h"

namespace {

// Music-like material with some noise, so that the codes spread over the table.
std::vector<std::uint8_t> test_pcm(std::size_t samples, int channels) {
  std::mt19937 rng(1);
  std::vector<std::uint8_t> pcm(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / 22050.0;
    double v = 8000 * std::sin(2 * 3.14159265 * 220 * t) + 4000 * std::sin(2 * 3.14159265 * 331 * t + channels) +
               2000 * std::sin(2 * 3.14159265 * 1250 * t) + static_cast<double>(rng() % 801) - 400.0;
    const auto s = static_cast<std::int16_t>(v);
    pcm[2 * i] = static_cast<std::uint8_t>(s & 0xFF);
    pcm[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8);
  }
  return pcm;
}

void run_compress(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const auto source = test_pcm(samples, channels);
  std::vector<std::uint8_t> buffer(source.size());
  step_index();
  for (auto _ : state) {
    std::memcpy(buffer.data(), source.data(), source.size());  // compression is in place
    benchmark::DoNotOptimize(compress_audio(buffer.data(), static_cast<std::int32_t>(buffer.size()), channels));
    benchmark::ClobberMemory();
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The baseline: the same bytes copied twice (the refill above and a pass that
// stands where the coder would be).
void run_copy(benchmark::State& state) {
  const auto samples = static_cast<std::size_t>(state.range(0));
  const auto source = test_pcm(samples, static_cast<int>(state.range(1)));
  std::vector<std::uint8_t> buffer(source.size()), out(source.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), source.data(), source.size());
    std::memcpy(out.data(), buffer.data(), buffer.size());
    benchmark::ClobberMemory();
  }
  state.counters["samples/s"] =
      benchmark::Counter(static_cast<double>(samples) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(run_compress)->ArgNames({"samples", "channels"})->Args({1471, 1})->Args({2 * 1471, 2})->Args({2 * 1471 * 2, 2});
BENCHMARK(run_copy)->ArgNames({"samples", "channels"})->Args({1471, 1})->Args({2 * 1471, 2})->Args({2 * 1471 * 2, 2});
BENCHMARK_MAIN();
