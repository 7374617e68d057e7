/*
 * Turns the gap between a track's start and the origin into samples, 0.5 seconds at 48000 Hz being
 * 24000, and fills it with silence, at most one second a call, while counting down what is left.
 */
#include "input/track_alignment.h"

#include <algorithm>
#include <cmath>

std::int64_t samples_to_track_start(double track_start, double origin, std::uint32_t rate) {
  return std::llround((track_start - origin) * rate);
}

int append_lead_in(std::vector<std::uint8_t>& out, std::int64_t& silence_left, const TWaveFormat& target) {
  const std::int64_t align = std::max<std::int64_t>(target.block_align, 1);
  const std::int64_t samples = std::min<std::int64_t>(silence_left, std::max<std::uint32_t>(target.samples_per_sec, 1));
  silence_left -= samples;
  out.insert(out.end(), static_cast<std::size_t>(samples * align), target.bits_per_sample == 8 ? 128 : 0);
  return static_cast<int>(samples * align);
}
