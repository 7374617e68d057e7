#include "mve/dpcm.h"

#include <cmath>

namespace {

// Magnitudes of the deltas for codes 0..127: the codes below 44 stand for
// themselves, the rest grow by about 9% a step up to 65535 (which the player's
// 16-bit addition turns into -1).
constexpr std::array<std::int32_t, 128> positive_deltas = {
    0,     1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    11,    12,
    13,    14,    15,    16,    17,    18,    19,    20,    21,    22,    23,    24,    25,
    26,    27,    28,    29,    30,    31,    32,    33,    34,    35,    36,    37,    38,
    39,    40,    41,    42,    43,    47,    51,    56,    61,    66,    72,    79,    86,
    94,    102,   112,   122,   133,   145,   158,   173,   189,   206,   225,   245,   267,
    292,   318,   348,   379,   414,   452,   493,   538,   587,   640,   699,   763,   832,
    908,   991,   1081,  1180,  1288,  1405,  1534,  1673,  1826,  1993,  2175,  2373,  2590,
    2826,  3084,  3365,  3672,  4008,  4373,  4772,  5208,  5683,  6202,  6767,  7385,  8059,
    8794,  9597,  10472, 11428, 12471, 13609, 14851, 16206, 17685, 19298, 21060, 22981, 25078,
    27367, 29864, 32589, 35563, 38808, 42350, 46214, 50431, 55033, 60055, 65535};

constexpr std::array<std::int32_t, 256> make_delta_table() {
  std::array<std::int32_t, 256> table{};
  for (int k = 0; k < 128; ++k) table[k] = positive_deltas[k];
  table[128] = 1;
  for (int k = 1; k < 128; ++k) table[256 - k] = -positive_deltas[k];
  return table;
}

}  // namespace

const std::array<std::int32_t, 256> delta_table = make_delta_table();

void build_step_index(TStepIndex& step_index) {
  for (int d = 0; d < 44; ++d) step_index[d] = static_cast<std::uint8_t>(d);
  for (int d = 44; d <= 65535; ++d)
    step_index[d] = static_cast<std::uint8_t>(std::trunc(std::log(static_cast<double>(d)) * 11.5131));
}

namespace {

// Built in place (never on the stack) the first time it is asked for.
struct TBuiltStepIndex {
  TStepIndex table;
  TBuiltStepIndex() { build_step_index(table); }
};

}  // namespace

const TStepIndex& step_index() {
  static const TBuiltStepIndex built;
  return built.table;
}

namespace {

// The coder's inner loop looks up, for every difference d = sample - predictor
// (-65535..65535), the code byte step_index gives it and that code's delta,
// packed as delta * 256 + code. One load per sample instead of two dependent
// ones keeps the predictor's chain short; the table is derived from
// step_index and delta_table, so the codes are the same.
constexpr std::int32_t largest_difference = 65535;

std::uint8_t code_of_difference(std::int32_t d, const TStepIndex& steps) {
  return d >= 0 ? steps[static_cast<std::uint32_t>(d)]
                : static_cast<std::uint8_t>(256 - steps[static_cast<std::uint32_t>(-d)]);
}

struct TPackedSteps {
  std::array<std::int32_t, 2 * largest_difference + 1> entries;
  TPackedSteps() {
    const TStepIndex& steps = step_index();
    for (std::int32_t d = -largest_difference; d <= largest_difference; ++d) {
      const std::uint8_t code = code_of_difference(d, steps);
      entries[static_cast<std::size_t>(d + largest_difference)] = delta_table[code] * 256 + code;
    }
  }
};

// Entry for the difference d at [d]: the table's middle.
const std::int32_t* packed_steps_at_zero() {
  static const TPackedSteps table;
  return table.entries.data() + largest_difference;
}

inline std::int32_t load_sample(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

inline std::int32_t wrap16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// The rare step whose sum leaves the 16-bit range: an overshoot that would wrap
// the player's sum to the other sign is taken one step back towards zero;
// other out-of-range sums are kept (the player wraps them). Kept out of line
// (and free of references) so that the predictor stays in a register.
[[gnu::noinline]] std::uint8_t corrected_code(std::int32_t s, std::uint8_t code, std::int32_t v) {
  if (s > 0 && v > 32767) return static_cast<std::uint8_t>(code - 1);
  if (s <= 0 && v < -32768) return static_cast<std::uint8_t>(code + 1);
  return code;
}

// The nearest value to s that one code takes predictor p to without leaving
// the 16-bit range: the code, its value in v. The lowest such code wins a tie.
[[gnu::noinline]] std::uint8_t unwrapped_code(std::int32_t s, std::int32_t p, std::int32_t& v) {
  std::uint8_t best = 0;
  std::int32_t best_distance = -1;
  for (std::int32_t code = 0; code < 256; ++code) {
    const std::int32_t value = p + wrap16(delta_table[static_cast<std::size_t>(code)]);
    if (value < -32768 || value > 32767) continue;
    const std::int32_t distance = value > s ? value - s : s - value;
    if (best_distance < 0 || distance < best_distance) {
      best = static_cast<std::uint8_t>(code);
      best_distance = distance;
      v = value;
    }
  }
  return best;
}

// One coding step: the code byte for sample s against predictor p, which then
// becomes the value the player will compute. Unwrapped: a code whose 16-bit
// delta takes p out of the range (the player's sum would wrap, a saturating
// player's would not) is replaced by the nearest one that does not.
template <bool Unwrapped>
inline std::uint8_t code_sample(std::int32_t s, std::int32_t& p, const std::int32_t* packed_at_zero) {
  const std::int32_t entry = packed_at_zero[s - p];
  auto code = static_cast<std::uint8_t>(entry & 0xFF);
  std::int32_t v = p + (entry >> 8);
  if (v < -32768 || v > 32767) [[unlikely]] {
    code = corrected_code(s, code, v);
    v = wrap16(p + delta_table[code]);
  }
  if constexpr (Unwrapped) {
    const std::int32_t sum = p + wrap16(delta_table[code]);
    if (sum < -32768 || sum > 32767) [[unlikely]] code = unwrapped_code(s, p, v);
  }
  p = v;
  return code;
}

template <bool Unwrapped>
std::int32_t compress_samples(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels) {
  const std::int32_t* packed_at_zero = packed_steps_at_zero();
  const std::int32_t seed_bytes = 2 * channels;
  if (byte_count < seed_bytes) return byte_count < 0 ? 0 : byte_count;
  // The seeds stay in place; each further 2-byte sample becomes one code byte
  // written behind the reading position, so writing never overtakes reading.
  const std::int32_t samples = (byte_count - seed_bytes) / 2;
  const std::uint8_t* in = buffer + seed_bytes;
  std::uint8_t* out = buffer + seed_bytes;
  if (channels == 2) {
    std::int32_t left = load_sample(buffer), right = load_sample(buffer + 2);
    std::int32_t i = 0;
    for (; i + 1 < samples; i += 2) {
      const std::int32_t sl = load_sample(in + 2 * i), sr = load_sample(in + 2 * i + 2);
      out[i] = code_sample<Unwrapped>(sl, left, packed_at_zero);
      out[i + 1] = code_sample<Unwrapped>(sr, right, packed_at_zero);
    }
    if (i < samples) out[i] = code_sample<Unwrapped>(load_sample(in + 2 * i), left, packed_at_zero);
  } else {
    std::int32_t p = load_sample(buffer);
    for (std::int32_t i = 0; i < samples; ++i) out[i] = code_sample<Unwrapped>(load_sample(in + 2 * i), p, packed_at_zero);
  }
  return seed_bytes + samples;
}

}  // namespace

std::int32_t compress_audio(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels) {
  return compress_samples<false>(buffer, byte_count, channels);
}

std::int32_t compress_audio_unwrapped(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels) {
  return compress_samples<true>(buffer, byte_count, channels);
}
