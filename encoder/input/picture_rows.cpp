/*
 * Copies 24-bit pixel rows from one picture to another, either as they are or with the first and
 * third byte of each pixel swapped. A bottom-up picture is turned over by walking its rows with a
 * negative stride.
 */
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

void frame_to_rgb_flipped(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                          std::int32_t height) {
  const std::ptrdiff_t row_bytes = std::ptrdiff_t{width} * 3;
  // The top row is stored last: at 640 x 480 reading starts at byte 479 * 1920 and steps back 1920
  // bytes a row.
  copy_pixel_rows(source + (height - 1) * row_bytes, -row_bytes, destination, row_bytes, width, height,
                  TPixelOrder::red_green_blue);
}
