#include "blocks/frame_buffers.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

void TBlockGrid::setup(std::int32_t frame_width, std::int32_t frame_height) {
  if (frame_width <= 0 || frame_height <= 0 || frame_width % 16 != 0 || frame_height % 8 != 0 ||
      (frame_width / 8) * (frame_height / 8) > max_block_count)
    throw std::invalid_argument("frame size " + std::to_string(frame_width) + "x" + std::to_string(frame_height) +
                                " is not a block grid of at most 4800 blocks (width a multiple of 16, height of 8)");
  width = frame_width;
  height = frame_height;
  block_cols = width / 8;
  block_rows = height / 8;
  block_count = block_cols * block_rows;
  block_offset.resize(static_cast<std::size_t>(block_count));
  for (std::int32_t n = 0; n < block_count; ++n)
    block_offset[static_cast<std::size_t>(n)] = (n / block_cols) * 8 * width + (n % block_cols) * 8;
  last_block_offset = block_offset.back();
  view_block_step = width - 8;
  view_quadrant_step = width - 4;
  rgb_row_step = 3 * width;
  quadrant_row_offset = 4 * width;
  rgb_quadrant_row_offset = 12 * width;
}

void TFrameViews::setup(std::int32_t frame_width, std::int32_t frame_height) {
  grid.setup(frame_width, frame_height);
  release();
}

void TFrameViews::rotate_views(bool high_quality) {
  // The buffer two frames back is the one the player overwrites next, so it
  // becomes the picture being coded; no copy, the three buffers circulate.
  previous_quadrants_summed = false;
  std::unique_ptr<std::uint8_t[]> recycled = std::move(two_back_view);
  two_back_view = std::move(previous_view);
  previous_view = std::move(current_view);
  current_view = std::move(recycled);

  const auto view_bytes = static_cast<std::size_t>(grid.view_bytes());
  if (!current_view) current_view = std::make_unique_for_overwrite<std::uint8_t[]>(view_bytes);
  if (!half_res_view) half_res_view = std::make_unique_for_overwrite<std::uint8_t[]>(view_bytes);
  if (high_quality) {
    // Only the motion search needs the colours of the previous view.
    if (!previous_view_rgb) previous_view_rgb = std::make_unique_for_overwrite<std::uint8_t[]>(3 * view_bytes);
    if (previous_view)
      expand_to_colours(previous_view.get(), grid.view_bytes(), previous_view_rgb.get(), palette_rgb);
  }
}

void TFrameViews::sum_previous_quadrants(std::int32_t first_row, std::int32_t rows) {
  // The three sums travel together as 16-bit lanes of one word: a quadrant's
  // sums stay below 16 * 255 < 2^16, and every running sum below subtracts
  // only what it added before, so no lane ever borrows from its neighbour.
  constexpr std::int32_t edge = 4;
  std::array<std::uint64_t, 256> colour_lanes;
  for (std::size_t i = 0; i < 256; ++i)
    colour_lanes[i] = palette_rgb[4 * i] | std::uint64_t{palette_rgb[4 * i + 1]} << 16 |
                      std::uint64_t{palette_rgb[4 * i + 2]} << 32;
  const std::int32_t w = grid.width;
  const std::int32_t last_row = grid.height - edge;  // the last row a quadrant starts on
  const std::int32_t end = std::min(first_row + rows, last_row + 1);
  if (first_row >= end) return;
  const std::uint8_t* const view = previous_view.get();
  const std::size_t row = static_cast<std::size_t>(w);
  // Column sums over 4 rows, of the row a quadrant starts on and the row after.
  std::vector<std::uint64_t> columns(2 * row, 0);
  for (std::int32_t k = 0; k < edge; ++k) {
    const std::uint8_t* pixels = view + row * static_cast<std::size_t>(first_row + k);
    for (std::size_t x = 0; x < row; ++x) columns[x] += colour_lanes[pixels[x]];
  }
  for (std::int32_t y = first_row; y < end; ++y) {
    std::uint64_t* const here = columns.data();
    std::uint64_t* const below = here + row;
    const std::size_t start = row * static_cast<std::size_t>(y);
    // A quadrant starting on the last row ends in it; one higher up may go
    // on into the next row's columns.
    const std::size_t starts = y == last_row ? row - (edge - 1) : row;
    if (y < last_row) {
      const std::uint8_t* leaving = view + start;
      const std::uint8_t* coming = view + start + edge * row;
      for (std::size_t x = 0; x < row; ++x) below[x] = here[x] + colour_lanes[coming[x]] - colour_lanes[leaving[x]];
    }
    std::uint64_t sum = 0;
    for (std::size_t x = 0; x < edge; ++x) sum += here[x];
    std::uint64_t* const out = previous_quadrant_sums.get() + start;
    for (std::size_t x = 0; x < starts; ++x) {
      out[x] = sum;
      sum += here[x + edge] - here[x];  // here[row .. row + 2] are below's first columns
    }
    std::copy(below, below + row, here);
  }
}

void TFrameViews::release() {
  current_view.reset();
  previous_view.reset();
  two_back_view.reset();
  previous_view_rgb.reset();
  half_res_view.reset();
  previous_quadrant_sums.reset();
  previous_quadrants_summed = false;
}

// Rows are moved as 32-bit words through memcpy, which the compiler turns
// into plain word loads and stores without alignment traps.
namespace {

inline std::uint32_t load_word(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline void store_word(std::uint8_t* p, std::uint32_t w) { std::memcpy(p, &w, 4); }

inline std::uint32_t replicate(std::uint8_t colour) { return 0x01010101u * colour; }

}  // namespace

void copy_block(const std::uint8_t* source, std::uint8_t* destination, std::int32_t stride) {
  for (int row = 0; row < 8; ++row, source += stride, destination += stride) {
    store_word(destination, load_word(source));
    store_word(destination + 4, load_word(source + 4));
  }
}

void put_block(std::uint8_t* destination, std::int32_t stride, const std::uint8_t* pixels64) {
  for (int row = 0; row < 8; ++row, destination += stride, pixels64 += 8) {
    store_word(destination, load_word(pixels64));
    store_word(destination + 4, load_word(pixels64 + 4));
  }
}

void get_block(const std::uint8_t* source, std::int32_t stride, std::uint8_t* pixels64) {
  for (int row = 0; row < 8; ++row, source += stride, pixels64 += 8) {
    store_word(pixels64, load_word(source));
    store_word(pixels64 + 4, load_word(source + 4));
  }
}

void put_quadrant(std::uint8_t* destination, std::int32_t stride, const std::uint8_t* pixels16) {
  for (int row = 0; row < 4; ++row, destination += stride, pixels16 += 4) store_word(destination, load_word(pixels16));
}

void fill_block(std::uint8_t* destination, std::int32_t stride, std::uint8_t colour) {
  const std::uint32_t w = replicate(colour);
  for (int row = 0; row < 8; ++row, destination += stride) {
    store_word(destination, w);
    store_word(destination + 4, w);
  }
}

void fill_quadrant(std::uint8_t* destination, std::int32_t stride, std::uint8_t colour) {
  const std::uint32_t w = replicate(colour);
  for (int row = 0; row < 4; ++row, destination += stride) store_word(destination, w);
}

void fill_checkerboard(std::uint8_t* destination, std::int32_t stride, std::uint8_t a, std::uint8_t b) {
  const std::uint8_t even[4] = {a, b, a, b};
  const std::uint8_t odd[4] = {b, a, b, a};
  const std::uint32_t even_word = load_word(even);
  const std::uint32_t odd_word = load_word(odd);
  for (int row = 0; row < 8; ++row, destination += stride) {
    const std::uint32_t w = (row & 1) ? odd_word : even_word;
    store_word(destination, w);
    store_word(destination + 4, w);
  }
}

bool same_view_block(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride) {
  for (int row = 0; row < 8; ++row, a += stride, b += stride)
    if (load_word(a) != load_word(b) || load_word(a + 4) != load_word(b + 4)) return false;
  return true;
}

void expand_to_colours(const std::uint8_t* indices, std::int32_t count, std::uint8_t* rgb,
                       const TPaletteRgb& palette_rgb) {
  for (std::int32_t i = 0; i < count; ++i, rgb += 3) {
    const std::uint8_t* colour = &palette_rgb[4u * indices[i]];
    rgb[0] = colour[0];
    rgb[1] = colour[1];
    rgb[2] = colour[2];
  }
}
