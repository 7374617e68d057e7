/*
 * Turns three-byte RGB pixels into packed 15-bit colours, either each pixel on its own or with
 * Floyd-Steinberg error diffusion that runs down the rows, left to right.
 */
#include "colours/colour15_reduction.h"

#include <algorithm>

void reduce_to_colour15(const std::uint8_t* rgb, std::int32_t width, std::int32_t height, bool diffuse,
                        std::vector<TColour15>& out) {
  const std::size_t count = static_cast<std::size_t>(width) * height;
  out.resize(count);
  if (!diffuse) {
    for (std::size_t i = 0; i < count; ++i) out[i] = colour15(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
    return;
  }
  // The errors carried into this row and the next, in sixteenths, one pixel
  // of margin on each side.
  const std::size_t row = static_cast<std::size_t>(width + 2) * 3;
  std::vector<std::int32_t> this_row(row, 0);
  std::vector<std::int32_t> next_row(row, 0);
  for (std::int32_t y = 0; y < height; ++y) {
    // After a swap this still holds the errors already spent on the row above.
    std::fill(next_row.begin(), next_row.end(), 0);
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * width + x;
      std::int32_t q[3];
      for (int k = 0; k < 3; ++k) {
        const std::size_t e = static_cast<std::size_t>(x + 1) * 3 + k;
        // The division truncates toward zero, so a carry between -15 and 15 changes nothing.
        const std::int32_t wanted = std::clamp(rgb[3 * i + k] + this_row[e] / 16, 0, 255);
        q[k] = nearest5(wanted);
        const std::int32_t error = wanted - widen5(q[k]);
        // The weights add up to 16 sixteenths; an error of 4 puts 28 on the right neighbour, by
        // itself raising it by 28 / 16 = 1.
        this_row[e + 3] += 7 * error;
        next_row[e - 3] += 3 * error;
        next_row[e] += 5 * error;
        next_row[e + 3] += error;
      }
      out[i] = static_cast<TColour15>(q[0] << 10 | q[1] << 5 | q[2]);
    }
    std::swap(this_row, next_row);
  }
}
