#include "dpcm.h"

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

const TStepIndex& step_index() {
  static const TStepIndex table = [] {
    TStepIndex t{};
    build_step_index(t);
    return t;
  }();
  return table;
}

namespace {

inline std::int16_t load_sample(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}

// One coding step: the code byte for sample s against predictor p, which then
// becomes the value the player will compute.
inline std::uint8_t code_sample(std::int32_t s, std::int16_t& p, const TStepIndex& steps) {
  const std::int32_t d = s - p;
  std::uint8_t code = d >= 0 ? steps[static_cast<std::uint32_t>(d)]
                             : static_cast<std::uint8_t>(256 - steps[static_cast<std::uint32_t>(-d)]);
  std::int32_t v = p + delta_table[code];
  if (v < -32768 || v > 32767) {
    // The overshooting step would wrap the player's sum to the other sign;
    // one step back (towards zero) stays inside the range.
    if (s > 0 && v > 32767) {
      code = static_cast<std::uint8_t>(code - 1);
    } else if (s <= 0 && v < -32768) {
      code = static_cast<std::uint8_t>(code + 1);
    }
    v = p + delta_table[code];
  }
  p = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
  return code;
}

}  // namespace

std::int32_t compress_audio(std::uint8_t* buffer, std::int32_t byte_count, std::int32_t channels) {
  const TStepIndex& steps = step_index();
  std::int32_t n = byte_count;
  if (n < 2 * channels) return n < 0 ? 0 : n;
  std::int16_t p[2] = {load_sample(buffer), 0};
  std::int32_t in = 2;
  std::int32_t out = 2;
  n -= 2;
  if (channels == 2) {
    p[1] = load_sample(buffer + 2);
    in = out = 4;
    n -= 2;
  }
  int c = 0;
  while (n > 1) {
    buffer[out++] = code_sample(load_sample(buffer + in), p[c], steps);
    in += 2;
    n -= 2;
    c = channels - 1 - c;
  }
  return out;
}
