// 24-bit pictures as the media input writes them: blue-green-red, as the
// platforms decode, or red-green-blue, as the coders take them.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TPixelOrder { blue_green_red, red_green_blue };

// One pixel into a picture of that order.
inline void store_pixel(std::uint8_t* at, std::uint8_t blue, std::uint8_t green, std::uint8_t red, TPixelOrder order) {
  const bool red_first = order == TPixelOrder::red_green_blue;
  at[0] = red_first ? red : blue;
  at[1] = green;
  at[2] = red_first ? blue : red;
}

// width x height pixels of a blue-green-red picture (its top row at
// source_first_row, rows source_stride bytes apart) into a picture of that
// order (its top row at first_row, rows stride apart); either stride may be
// negative, for a bottom-up picture. Blue-green-red rows are block copies.
void copy_pixel_rows(const std::uint8_t* source_first_row, std::ptrdiff_t source_stride, std::uint8_t* first_row,
                     std::ptrdiff_t stride, std::int32_t width, std::int32_t height, TPixelOrder order);

// A bottom-up blue-green-red work picture as the coders take it: top row
// first, red-green-blue.
void frame_to_rgb_flipped(const std::uint8_t* source, std::uint8_t* destination, std::int32_t width,
                          std::int32_t height);
