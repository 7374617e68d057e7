// FFmpeg's decoded frames converted to the 24-bit pictures the media input
// hands out, with swscale, in the colours the frames name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/ffmpeg_container.h"
#include "input/picture_rows.h"

class TFramePictureConversion {
 public:
  // Frames are converted to width x height; made_smaller: that is smaller
  // than the stream's own size.
  void set_size(int width, int height, bool made_smaller);
  // The frame, of a stream of those parameters, into the picture whose top
  // row is at first_row, rows stride bytes apart, its pixels in that order.
  // False when it cannot be converted.
  bool convert(const AVFrame* frame, const AVCodecParameters* stream, std::uint8_t* first_row, std::ptrdiff_t stride,
               TPixelOrder order);

 private:
  void follow_colour_tags(const AVFrame* frame, const AVCodecParameters* stream);

  TScalePtr scale_;
  std::vector<std::uint8_t> scratch_;  // one converted picture, top row first
  int width_ = 0;
  int height_ = 0;
  bool made_smaller_ = false;
  // The colour matrix and range scale_ was last prepared for, as the frame
  // and its stream name them (unspecified where neither does).
  AVColorSpace colourspace_ = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range_ = AVCOL_RANGE_UNSPECIFIED;
};
