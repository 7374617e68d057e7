// The DPCM coder: its tables, the code bytes it writes, and the promise that
// its single correction keeps every decoded sample on the right side of the
// 16-bit wrap-around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "mve/dpcm.h"
#include "sound_chunks_test_kit.h"

namespace {

using sound_chunks_kit::pcm16_bytes;
using sound_chunks_kit::Samples;

std::vector<std::uint8_t> compressed(const Samples& samples, int channels) {
  auto bytes = pcm16_bytes(samples);
  const std::int32_t n = compress_audio(bytes.data(), static_cast<std::int32_t>(bytes.size()), channels);
  bytes.resize(static_cast<std::size_t>(n));
  return bytes;
}

TEST(DeltaTable, ShapeAndSymmetry) {
  for (int k = 0; k < 44; ++k) EXPECT_EQ(delta_table[k], k);
  EXPECT_EQ(delta_table[44], 47);
  EXPECT_EQ(delta_table[91], 2826);
  EXPECT_EQ(delta_table[127], 65535);
  EXPECT_EQ(delta_table[128], 1);
  EXPECT_EQ(delta_table[129], -65535);
  EXPECT_EQ(delta_table[255], -1);
  for (int k = 1; k < 128; ++k) {
    EXPECT_EQ(delta_table[256 - k], -delta_table[k]) << k;
    EXPECT_GT(delta_table[k], delta_table[k - 1]) << k;
  }
}

TEST(StepIndex, LogarithmicCodes) {
  TStepIndex t{};
  build_step_index(t);
  EXPECT_EQ(t, step_index());
  for (int d = 0; d < 44; ++d) EXPECT_EQ(t[d], d);
  EXPECT_EQ(t[44], 43);
  EXPECT_EQ(t[46], 44);
  EXPECT_EQ(t[50], 45);
  EXPECT_EQ(t[2767], 91);
  EXPECT_EQ(t[40000], 122);
  EXPECT_EQ(t[61753], 126);
  EXPECT_EQ(t[61754], 127);
  EXPECT_EQ(t[65535], 127);
  for (int d = 1; d < 65536; ++d) ASSERT_GE(t[d], t[d - 1]) << d;
}

struct CodeCase {
  const char* name;
  Samples samples;
  int channels;
  std::vector<std::uint8_t> expected;
};

TEST(CompressAudio, CodeBytes) {
  const std::vector<CodeCase> cases = {
      {"mono small steps", {0, 0, 1, -1}, 1, {0x00, 0x00, 0x00, 0x01, 0xFE}},
      {"stereo first log step", {100, -100, 146, -146}, 2, {0x64, 0x00, 0x9C, 0xFF, 0x2C, 0xD4}},
      // 2767 gives code 91 (2826), which would reach 32826: one step back.
      {"correction towards zero", {30000, 32767}, 1, {0x30, 0x75, 0x5A}},
      {"negative correction", {-30000, -32768}, 1, {0xD0, 0x8A, 0xA6}},
      // -32768 + 65535 is exactly 32767: no correction.
      {"full swing", {-32768, 32767}, 1, {0x00, 0x80, 0x7F}},
      {"seed only", {1234}, 1, {0xD2, 0x04}},
      {"stereo seeds only", {1, -1}, 2, {0x01, 0x00, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) EXPECT_EQ(compressed(c.samples, c.channels), c.expected) << c.name;
}

// Decodes with the player's wrapping addition.
Samples decode_wrapped(const std::vector<std::uint8_t>& code, int channels) {
  Samples out;
  std::int16_t p[2] = {};
  for (int c = 0; c < channels; ++c) {
    p[c] = static_cast<std::int16_t>(code[2 * c] | code[2 * c + 1] << 8);
    out.push_back(p[c]);
  }
  int c = 0;
  for (std::size_t i = 2 * channels; i < code.size(); ++i) {
    p[c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[c] + delta_table[code[i]]));
    out.push_back(p[c]);
    c = channels - 1 - c;
  }
  return out;
}

// For every predictor and sample on a fine grid (and the extremes), the value
// the player decodes stays within 32767 of the sample: the wrap never flips it.
TEST(CompressAudio, DecodedValueNeverWrapsAcross) {
  std::vector<std::int32_t> values;
  for (std::int32_t v = -32768; v <= 32767; v += 61) values.push_back(v);
  for (std::int32_t v : {-32768, -32767, -1, 0, 1, 32766, 32767}) values.push_back(v);
  std::int64_t worst = 0;
  for (std::int32_t p : values) {
    for (std::int32_t s : values) {
      const auto code = compressed({static_cast<std::int16_t>(p), static_cast<std::int16_t>(s)}, 1);
      const std::int16_t w = static_cast<std::int16_t>(static_cast<std::uint16_t>(p + delta_table[code[2]]));
      const std::int64_t err = std::abs(std::int64_t{w} - s);
      worst = std::max(worst, err);
      ASSERT_LE(err, 32767) << "predictor " << p << " sample " << s;
    }
  }
  EXPECT_GT(worst, 0);
}

// Over a long chunk of mixed material the coder's predictor is what the
// player decodes, stereo channels stay apart, and the length is exact.
TEST(CompressAudio, LongChunkRoundTrip) {
  std::mt19937 rng(7);
  for (int channels : {1, 2}) {
    Samples s;
    double phase = 0;
    for (int i = 0; i < 20000; ++i) {
      phase += 0.03 + 0.0001 * (i % 500);
      const int noise = static_cast<int>(rng() % 2001) - 1000;
      const int v = (i % 4000 < 200) ? ((i / 7) % 2 ? 32767 : -32768)  // full-scale bursts
                                     : static_cast<int>(20000 * std::sin(phase)) + noise;
      s.push_back(static_cast<std::int16_t>(std::clamp(v, -32768, 32767)));
    }
    const auto code = compressed(s, channels);
    ASSERT_EQ(code.size(), s.size() + channels);
    const Samples decoded = decode_wrapped(code, channels);
    ASSERT_EQ(decoded.size(), s.size());
    const double snr = sound_chunks_kit::snr_db(s, decoded);
    EXPECT_GT(snr, 20.0) << "channels " << channels;
    // Each channel's seed is its own first sample.
    for (int c = 0; c < channels; ++c) EXPECT_EQ(decoded[c], s[c]);
  }
}

// The coder as the method describes it, step for step, with no tricks: the
// fast coder must write exactly these bytes.
std::vector<std::uint8_t> reference_compress(const Samples& samples, int channels) {
  const TStepIndex& steps = step_index();
  std::vector<std::uint8_t> out = pcm16_bytes(Samples(samples.begin(), samples.begin() + channels));
  std::int16_t p[2] = {samples[0], channels == 2 ? samples[1] : std::int16_t{0}};
  int c = 0;
  for (std::size_t i = static_cast<std::size_t>(channels); i < samples.size(); ++i) {
    const std::int32_t s = samples[i];
    const std::int32_t d = s - p[c];
    std::uint8_t code = d >= 0 ? steps[d] : static_cast<std::uint8_t>((256 - steps[-d]) % 256);
    std::int32_t v = p[c] + delta_table[code];
    if (v < -32768 || v > 32767) {
      if (s > 0 && v > 32767) code = static_cast<std::uint8_t>(code - 1);
      if (s <= 0 && v < -32768) code = static_cast<std::uint8_t>(code + 1);
      v = p[c] + delta_table[code];
    }
    out.push_back(code);
    p[c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    c = channels - 1 - c;
  }
  return out;
}

TEST(CompressAudio, SameBytesAsTheStepByStepCoder) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    const int channels = 1 + round % 2;
    const std::size_t n = 1 + rng() % 3000;
    Samples s(n);
    const int kind = round % 4;
    double phase = 0;
    for (std::size_t i = 0; i < n; ++i) {
      phase += 0.01 * (1 + round);
      if (kind == 0) s[i] = static_cast<std::int16_t>(rng());  // full-range noise
      if (kind == 1) s[i] = static_cast<std::int16_t>(30000 * std::sin(phase));
      if (kind == 2) s[i] = (rng() % 2) ? 32767 : -32768;  // largest steps both ways
      if (kind == 3) s[i] = static_cast<std::int16_t>(static_cast<int>(rng() % 200) - 100);
    }
    if (s.size() < static_cast<std::size_t>(channels)) continue;
    EXPECT_EQ(compressed(s, channels), reference_compress(s, channels)) << "round " << round;
  }
}

}  // namespace
