// Pass 2's picture of a frame as the video source decodes it straight, checked
// against the one the driver makes from the frame's work picture: the Linux
// and the Windows media tests ask it of every picture they compare.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/picture_rows.h"
#include "input/video_source.h"

// Frame frame decoded straight into the coders' picture (decode_coder_frame,
// into a black one), against the coders' picture made from its work picture
// work (frame_to_rgb_flipped): the first byte that differs, -1 when none does.
inline std::ptrdiff_t coder_frame_mismatch(TVideoSource& source, std::int32_t frame, const std::uint8_t* work) {
  const TMovieInfo& info = source.info();
  const std::size_t bytes = std::size_t{3} * info.padded_width * info.padded_height;
  std::vector<std::uint8_t> expected(bytes), straight(bytes, 0);
  frame_to_rgb_flipped(work, expected.data(), info.padded_width, info.padded_height);
  source.decode_coder_frame(frame, straight.data());
  const auto differs = std::mismatch(expected.begin(), expected.end(), straight.begin());
  return differs.first == expected.end() ? -1 : differs.first - expected.begin();
}
