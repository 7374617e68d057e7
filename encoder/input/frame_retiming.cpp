#include "input/frame_retiming.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// floor(a * b / c) for non-negative a, b and positive c, exactly where the
// product fits 64 bits, else in double precision (rates and lengths far past
// any real movie's).
std::int64_t floor_of_product(std::int64_t a, std::int64_t b, std::int64_t c) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(a, b, &product)) return product / c;
  return static_cast<std::int64_t>(std::floor(static_cast<double>(a) * static_cast<double>(b) / static_cast<double>(c)));
}

}  // namespace

TFrameRetiming frame_retiming(std::int64_t source_rate, std::int64_t source_scale, std::int64_t count,
                              double frames_per_second) {
  TFrameRetiming r;
  std::int64_t g = std::gcd(source_rate, source_scale);
  r.source_rate = source_rate / g;
  r.source_scale = source_scale / g;
  r.rate = std::llround(frames_per_second * 1000.0);
  r.scale = 1000;
  g = std::gcd(r.rate, r.scale);
  r.rate /= g;
  r.scale /= g;
  r.source_count = count;
  return r;
}

std::int64_t TFrameRetiming::frame_count() const {
  if (source_count <= 0) return 0;
  // round(count * scale_s / rate_s * rate / scale), halves up.
  const std::int64_t over = source_rate * scale;  // the length's denominator
  const std::int64_t slots = floor_of_product(2 * source_count, source_scale * rate, over);  // 2 x length, floored
  return std::max<std::int64_t>(1, (slots + 1) / 2);
}

std::int64_t TFrameRetiming::source_frame(std::int64_t k) const {
  // Frame i goes to slot round(i * t) with t = source_scale * rate / (source_rate * scale);
  // round(i t) <= k exactly when i t < k + 1/2, that is i * 2 * source_scale * rate
  // < (2k + 1) * source_rate * scale: the last such i.
  const std::int64_t step = 2 * source_scale * rate;
  const std::int64_t bound = floor_of_product(2 * k + 1, source_rate * scale, 1);
  const std::int64_t i = bound > 0 ? (bound - 1) / step : 0;
  return std::clamp<std::int64_t>(i, 0, std::max<std::int64_t>(source_count - 1, 0));
}
