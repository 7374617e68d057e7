#include "input/picture_rows.h"

#include <cstring>

void copy_pixel_rows(const std::uint8_t* source_first_row, std::ptrdiff_t source_stride, std::uint8_t* first_row,
                     std::ptrdiff_t stride, std::int32_t width, std::int32_t height, TPixelOrder order) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 3;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = source_first_row + y * source_stride;
    std::uint8_t* out = first_row + y * stride;
    if (order == TPixelOrder::blue_green_red) {
      std::memcpy(out, in, row_bytes);
      continue;
    }
    for (std::size_t i = 0; i < row_bytes; i += 3) {
      out[i] = in[i + 2];
      out[i + 1] = in[i + 1];
      out[i + 2] = in[i];
    }
  }
}
