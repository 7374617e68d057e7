// The pictures Media Foundation's reader delivers, repacked from its samples
// and converted to 24-bit blue-green-red as the Linux reader converts them.
#pragma once

#include <mfidl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/picture_rows.h"

// One decoded picture, repacked top row first with no gaps: NV12 (a luma
// plane of width x height, then interleaved blue and red chroma at half the
// size in both directions), YUY2 (luma, blue chroma, luma, red chroma: chroma
// at half the width, every row its own) or RGB32 (blue, green, red, unused).
struct TRawPicture {
  std::vector<std::uint8_t> bytes;
  std::int64_t index = -1;
};

enum class TPixelFormat { nv12, yuy2, rgb32 };

struct TPictureLayout {
  TPixelFormat format = TPixelFormat::nv12;
  std::uint32_t frame_width = 0;  // the decoder's (possibly aligned) picture
  std::uint32_t frame_height = 0;
  std::int32_t default_stride = 0;  // 0: not given
  std::uint32_t crop_x = 0;         // the displayed part of it
  std::uint32_t crop_y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool full_range = false;  // luma and chroma over 0-255 rather than 16-235/240
};

// Bytes of a repacked picture of that layout.
std::size_t picture_bytes(const TPictureLayout& l);
// The displayed part of the picture into a 24-bit one of that order whose
// top row is at first_row, rows stride bytes apart.
void convert_picture(const TRawPicture& p, const TPictureLayout& l, std::uint8_t* first_row, std::ptrdiff_t stride,
                     TPixelOrder order);
// The picture of a sample, repacked; false when its buffer is smaller than
// the type says (never read past it).
bool repack_picture(IMFSample* sample, const TPictureLayout& l, TRawPicture& into);
