// The pictures the default method keeps for the player and the 8x8 block grid
// they share: the decoder views (what a player holds after the frames written
// so far), the palette colours of their indices, and the block read, write,
// fill and copy operations the block coding methods draw with.
//
// The fast coder's TFrame and its frame ring live in frame_ring.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// Block grid of a W x H frame (W a multiple of 16, H a multiple of 8): 8x8
// blocks in raster order, block n at column n mod block_cols, row n div
// block_cols. Every row of blocks has an even number of blocks.
struct TBlockGrid {
  std::int32_t width = 0;   // W: pixels per row, also the row stride of a view
  std::int32_t height = 0;  // H
  std::int32_t block_cols = 0;
  std::int32_t block_rows = 0;
  std::int32_t block_count = 0;
  std::vector<std::int32_t> block_offset;  // top-left pixel of block n: row*8*W + column*8
  // The highest start offset a displaced block may have: its 8 rows still end
  // inside the picture.
  std::int32_t last_block_offset = 0;

  // Row steps for walking a block (derived from W).
  std::int32_t view_block_step = 0;     // W - 8: after an 8-pixel block row to the next row
  std::int32_t view_quadrant_step = 0;  // W - 4: after a 4-pixel quadrant row
  std::int32_t rgb_row_step = 0;        // 3*W: one row of a red-green-blue picture
  std::int32_t quadrant_row_offset = 0;      // 4*W: second quadrant row below the first
  std::int32_t rgb_quadrant_row_offset = 0;  // 12*W, the same in red-green-blue

  // Fixes the geometry. Throws std::invalid_argument unless W is a positive
  // multiple of 16, H a positive multiple of 8 and the frame has at most 4800
  // blocks (640 x 480).
  void setup(std::int32_t frame_width, std::int32_t frame_height);
  std::int32_t view_bytes() const { return width * height; }
};

constexpr std::int32_t max_block_count = 4800;

// 256 entries of red, green, blue, 0 (8 bits a component); entries past the
// palette's colour count are zero.
using TPaletteRgb = std::array<std::uint8_t, 256 * 4>;

// The decoder views of the default method, owned here for the whole run.
// A view is W*H palette indices, top row first, rows without gaps; an absent
// view is a null pointer.
class TFrameViews {
 public:
  TBlockGrid grid;
  TPaletteRgb palette_rgb{};

  // At the start of a frame: the frame mapped to the palette. After the frame
  // is coded (every chosen candidate's apply): exactly what the player shows.
  std::unique_ptr<std::uint8_t[]> current_view;
  std::unique_ptr<std::uint8_t[]> previous_view;      // absent on the first frame
  std::unique_ptr<std::uint8_t[]> two_back_view;      // absent on the first two frames
  std::unique_ptr<std::uint8_t[]> previous_view_rgb;  // 3*W*H, only with high quality
  std::unique_ptr<std::uint8_t[]> half_res_view;      // 2x2 averages mapped: one index a cell
  // For the whole motion search: at every start offset o of a displaced
  // block's quadrant (0 .. last_block_offset + 4W + 4), the sums of red,
  // green and blue of the previous view's colours over the 4x4 pixels the
  // search reads there (4 runs of 4 pixels, W apart, so that a quadrant near
  // the right edge goes on in the next row); 16 bits each, red lowest, the
  // top 16 bits zero. Valid only while previous_quadrants_summed
  // (rotate_views clears it).
  std::unique_ptr<std::uint64_t[]> previous_quadrant_sums;
  bool previous_quadrants_summed = false;

  // Fixes the grid (TBlockGrid::setup) and releases any views of an earlier run.
  void setup(std::int32_t frame_width, std::int32_t frame_height);

  // Once per frame, before the frame is mapped into current_view: the buffer
  // of two_back_view becomes current_view, current_view becomes previous_view
  // and previous_view becomes two_back_view (absent buffers rotate as absent).
  // Allocates current_view and half_res_view when absent (contents undefined:
  // the palette mapping overwrites every pixel). With high quality,
  // previous_view_rgb is allocated when absent and, when previous_view exists,
  // filled with its colours through palette_rgb.
  void rotate_views(bool high_quality);

  // previous_quadrant_sums (allocated, W*H entries) for the start offsets
  // in rows first_row .. first_row + rows - 1; strips of rows may be summed
  // at the same time. The caller sets previous_quadrants_summed once every
  // row is.
  void sum_previous_quadrants(std::int32_t first_row, std::int32_t rows);

  // Frees every view and sets it absent (the module's shut-down).
  void release();

  std::int32_t offset_of(std::int32_t block) const { return grid.block_offset[static_cast<std::size_t>(block)]; }
  std::int32_t stride() const { return grid.width; }
};

// Block access on views. A block is 8x8 pixels and a quadrant 4x4; an address
// is a view plus a pixel offset and stride is the view's row length W. Every
// row is handled as whole 32-bit words (two for a block row, one for a
// quadrant row).

// Copies the 8x8 block at source (stride W) to destination (stride W).
void copy_block(const std::uint8_t* source, std::uint8_t* destination, std::int32_t stride);
// Writes 64 contiguous bytes (raster order) into the 8x8 block at destination.
void put_block(std::uint8_t* destination, std::int32_t stride, const std::uint8_t* pixels64);
// Reads the 8x8 block at source into 64 contiguous bytes.
void get_block(const std::uint8_t* source, std::int32_t stride, std::uint8_t* pixels64);
// Writes 16 contiguous bytes into the 4x4 area at destination.
void put_quadrant(std::uint8_t* destination, std::int32_t stride, const std::uint8_t* pixels16);
// Sets all 64 pixels of the block to one index.
void fill_block(std::uint8_t* destination, std::int32_t stride, std::uint8_t colour);
// Sets the 16 pixels of the 4x4 area to one index.
void fill_quadrant(std::uint8_t* destination, std::int32_t stride, std::uint8_t colour);
// Even rows become a b a b a b a b, odd rows b a b a b a b a.
void fill_checkerboard(std::uint8_t* destination, std::int32_t stride, std::uint8_t a, std::uint8_t b);
// True when the 8x8 blocks at a and b (both of stride W) hold the same pixels.
bool same_view_block(const std::uint8_t* a, const std::uint8_t* b, std::int32_t stride);
// Writes 3*count bytes red, green, blue for count indices.
void expand_to_colours(const std::uint8_t* indices, std::int32_t count, std::uint8_t* rgb,
                       const TPaletteRgb& palette_rgb);
