#include "video_decoder8.h"

#include <cstring>
#include <string>

#include "block_codes.h"
#include "mve_reader.h"

namespace mve {
namespace {

constexpr std::size_t kVideoHeaderSize = 14;

// Palette indices: a code with two layouts takes its first one when the first
// index of the pair is not above the second.
struct TPaletteDepth {
  using Pixel = std::uint8_t;
  static Pixel colour(TByteReader& data) { return data.u8(); }
  static bool first_layout(const Pixel* pair) { return pair[0] <= pair[1]; }
};

using TBlock = TBlockDrawing<std::uint8_t>;

// Code 0x6 has no drawing at this depth and no data: the block stays as it is.
void code_0x6_undrawn(TBlock& b) { ++b.undrawn_blocks; }

// Code 0xB: 64 raw pixels.
void code_0xB_raw(TBlock& b) {
  const std::uint8_t* raw = b.data.bytes(64);
  std::uint8_t* p = b.block();
  for (int y = 0; y < 8; ++y) std::memcpy(p + y * b.width, raw + 8 * y, 8);
}

// Code 0xC: one colour for each 2x2 cell.
void code_0xC_half_res(TBlock& b) {
  const std::uint8_t* cells = b.data.bytes(16);
  std::uint8_t* p = b.block();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p[y * b.width + x] = cells[(y >> 1) * 4 + (x >> 1)];
}

// Code 0xD: one colour for each quadrant: top-left, top-right, bottom-left, bottom-right.
void code_0xD_quad_solid(TBlock& b) {
  const std::uint8_t* q = b.data.bytes(4);
  std::uint8_t* p = b.block();
  const int w = b.width;
  fill_rect(p, w, 4, 4, q[0]);
  fill_rect(p + 4, w, 4, 4, q[1]);
  fill_rect(p + 4 * w, w, 4, 4, q[2]);
  fill_rect(p + 4 * w + 4, w, 4, 4, q[3]);
}

// Code 0xF: a checkerboard of two colours, the first at the top-left pixel.
void code_0xF_checker(TBlock& b) {
  const std::uint8_t a = b.data.u8();
  const std::uint8_t c = b.data.u8();
  std::uint8_t* p = b.block();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p[y * b.width + x] = ((x + y) & 1) ? c : a;
}

constexpr TBlockCode<std::uint8_t> kBlockCodes[16] = {
    code_0x0_previous_copy<TPaletteDepth>, code_0x1_unchanged<TPaletteDepth>,
    code_0x2_near_copy<TPaletteDepth>,     code_0x3_near_copy_mirrored<TPaletteDepth>,
    code_0x4_motion_copy<TPaletteDepth>,   code_0x5_far_motion_copy<TPaletteDepth>,
    code_0x6_undrawn,                      code_0x7_two_colour<TPaletteDepth>,
    code_0x8_quad_two_colour<TPaletteDepth>, code_0x9_four_colour<TPaletteDepth>,
    code_0xA_quad_four_colour<TPaletteDepth>, code_0xB_raw,
    code_0xC_half_res,                     code_0xD_quad_solid,
    code_0xE_solid<TPaletteDepth>,         code_0xF_checker,
};

}  // namespace

void TVideoDecoder8::allocate(int block_cols, int block_rows) {
  if (block_cols <= 0 || block_rows <= 0 || block_cols > kMaxBlocks || block_rows > kMaxBlocks)
    throw TMveError("unsupported picture size of " + std::to_string(block_cols) + " x " + std::to_string(block_rows) +
                    " blocks");
  block_cols_ = block_cols;
  block_rows_ = block_rows;
  width_ = block_cols * 8;
  height_ = block_rows * 8;
  for (auto& p : pictures_) p.assign(static_cast<std::size_t>(width_) * height_, 0);
  current_ = 0;
  have_map_ = false;
}

void TVideoDecoder8::set_map(const std::uint8_t* map, std::size_t size) {
  if (!allocated()) throw TMveError("decoding map before the picture size (surface_alloc)");
  const std::size_t blocks = static_cast<std::size_t>(block_cols_) * block_rows_;
  const std::size_t needed = (blocks + 1) / 2;
  if (size < needed)
    throw TMveError("decoding map too short: " + std::to_string(size) + " bytes for " + std::to_string(blocks) +
                    " blocks");
  map_.assign(map, map + needed);
  have_map_ = true;
}

void TVideoDecoder8::decode(const std::uint8_t* payload, std::size_t size) {
  if (!allocated()) throw TMveError("video data before the picture size (surface_alloc)");
  if (!have_map_) throw TMveError("video data without a decoding map");
  TByteReader header(payload, size, "video data header");
  header.bytes(12);
  const std::uint16_t flags = header.u16();
  if (flags & 1) current_ ^= 1;
  TByteReader data(payload + kVideoHeaderSize, size - kVideoHeaderSize, "block data");
  // At this depth the displacements come with the rest of the block data.
  TBlock drawing{pictures_[current_].data(), pictures_[current_ ^ 1].data(), nullptr, width_, height_, 0, data, data,
                 bad_vectors_, code6_blocks_};
  std::size_t block = 0;
  for (int by = 0; by < block_rows_; ++by)
    for (int bx = 0; bx < block_cols_; ++bx, ++block) {
      const int code = (map_[block >> 1] >> ((block & 1) * 4)) & 0xF;
      drawing.offset = static_cast<std::size_t>(by) * 8 * width_ + static_cast<std::size_t>(bx) * 8;
      kBlockCodes[code](drawing);
    }
}

}  // namespace mve
