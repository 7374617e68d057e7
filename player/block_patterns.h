// The pattern drawings that the block codes of both picture depths share: a
// picture of 8-bit palette indices and one of 15-bit colours draw the same
// areas from the same pattern bits, only their pixels differ in width.
// `p` points at the top-left pixel of the area, `stride` is the picture width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mve {

template <typename Pixel>
void fill_rect(Pixel* p, int stride, int w, int h, Pixel colour) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p[static_cast<std::ptrdiff_t>(y) * stride + x] = colour;
}

// An area of w x h pixels, one bit per pixel in raster order, least significant
// bit first, from consecutive bytes.
template <typename Pixel>
void draw_bits1(Pixel* p, int stride, int w, int h, const std::uint8_t* bits, const Pixel colours[2]) {
  int k = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++k) p[y * stride + x] = colours[(bits[k >> 3] >> (k & 7)) & 1];
}

// Two bits per pixel, raster order, the first pixel in the lowest bits.
template <typename Pixel>
void draw_bits2(Pixel* p, int stride, int w, int h, const std::uint8_t* bits, const Pixel colours[4]) {
  int k = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x, ++k) p[y * stride + x] = colours[(bits[k >> 2] >> (2 * (k & 3))) & 3];
}

// One value for each cell of cw x ch pixels covering the 8x8 block, cells in
// raster order, `value_bits` bits per cell, least significant first.
template <typename Pixel>
void draw_cells(Pixel* p, int stride, int cw, int ch, const std::uint8_t* bits, int value_bits, const Pixel* colours) {
  const int mask = (1 << value_bits) - 1;
  int k = 0;
  for (int cy = 0; cy < 8; cy += ch)
    for (int cx = 0; cx < 8; cx += cw, ++k) {
      const int bit = k * value_bits;
      const Pixel c = colours[(bits[bit >> 3] >> (bit & 7)) & mask];
      for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) p[(cy + y) * stride + cx + x] = c;
    }
}

// The quadrants of codes 0x8 and 0xA in the order their data comes:
// top-left, bottom-left, top-right, bottom-right.
inline constexpr int quadrant_x[4] = {0, 0, 4, 4};
inline constexpr int quadrant_y[4] = {0, 4, 0, 4};

// The displacement of codes 0x2 and 0x3 (0x3 mirrored): below or right of
// the block in the picture being drawn.
inline void near_displacement(int b, bool mirrored, int& dx, int& dy) {
  if (b < 56) {
    dx = 8 + b % 7;
    dy = b / 7;
  } else {
    dx = -14 + (b - 56) % 29;
    dy = 8 + (b - 56) / 29;
  }
  if (mirrored) {
    dx = -dx;
    dy = -dy;
  }
}

}  // namespace mve
