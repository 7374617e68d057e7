#include "video_decoder16.h"

#include <string>

#include "block_codes.h"
#include "mve_reader.h"

namespace mve {
namespace {

// 15-bit colours: a code with two layouts takes its first one when the top
// bit of the first colour of the pair is clear.
struct THiColourDepth {
  using Pixel = std::uint16_t;
  static Pixel colour(TByteReader& data) { return data.u16(); }
  static bool first_layout(const Pixel* pair) { return (pair[0] & 0x8000u) == 0; }
};

using TBlock = TBlockDrawing<std::uint16_t>;

// Code 0x6: the picture being drawn as it stood before the frame (two frames
// back), displaced by two signed bytes.
void code_0x6_two_back_motion_copy(TBlock& b) { copy_by_signed_bytes(b, b.two_back); }

// Code 0xB: 64 raw colours.
void code_0xB_raw(TBlock& b) {
  std::uint16_t* p = b.block();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) p[y * b.width + x] = b.data.u16();
}

// Code 0xC: one colour for each 2x2 cell.
void code_0xC_half_res(TBlock& b) {
  std::uint16_t* p = b.block();
  for (int cy = 0; cy < 4; ++cy)
    for (int cx = 0; cx < 4; ++cx) fill_rect(p + 2 * cy * b.width + 2 * cx, b.width, 2, 2, b.data.u16());
}

// Code 0xD: one colour for each quadrant: top-left, top-right, bottom-left, bottom-right.
void code_0xD_quad_solid(TBlock& b) {
  std::uint16_t* p = b.block();
  const int w = b.width;
  fill_rect(p, w, 4, 4, b.data.u16());
  fill_rect(p + 4, w, 4, 4, b.data.u16());
  fill_rect(p + 4 * w, w, 4, 4, b.data.u16());
  fill_rect(p + 4 * w + 4, w, 4, 4, b.data.u16());
}

// Code 0xF: no checkerboard at this depth and no data: the block stays as it is.
void code_0xF_undrawn(TBlock& b) { ++b.undrawn_blocks; }

constexpr TBlockCode<std::uint16_t> kBlockCodes[16] = {
    code_0x0_previous_copy<THiColourDepth>,    code_0x1_unchanged<THiColourDepth>,
    code_0x2_near_copy<THiColourDepth>,        code_0x3_near_copy_mirrored<THiColourDepth>,
    code_0x4_motion_copy<THiColourDepth>,      code_0x5_far_motion_copy<THiColourDepth>,
    code_0x6_two_back_motion_copy,             code_0x7_two_colour<THiColourDepth>,
    code_0x8_quad_two_colour<THiColourDepth>,  code_0x9_four_colour<THiColourDepth>,
    code_0xA_quad_four_colour<THiColourDepth>, code_0xB_raw,
    code_0xC_half_res,                         code_0xD_quad_solid,
    code_0xE_solid<THiColourDepth>,            code_0xF_undrawn,
};

}  // namespace

void TVideoDecoder16::decode(const std::uint8_t* payload, std::size_t size) {
  const std::uint16_t flags = video_flags(payload, size);
  const std::uint8_t* blocks = payload + kVideoHeaderSize;
  const std::size_t block_bytes = size - kVideoHeaderSize;
  TByteReader start(blocks, block_bytes, "block data");
  const std::size_t motion_start = start.u16();
  if (motion_start < 2 || motion_start > block_bytes)
    throw TMveError("the displacement stream starts at " + std::to_string(motion_start) + " of " +
                    std::to_string(block_bytes) + " bytes of block data");
  if (flags & 1) exchange_pictures();
  if (map_uses(0x6)) two_back_ = drawn_picture();
  TByteReader data(blocks + 2, block_bytes - 2, "block data");
  TByteReader motion(blocks + motion_start, block_bytes - motion_start, "displacement data");
  draw_blocks(kBlockCodes, data, motion, two_back_.data(), code15_blocks_);
}

}  // namespace mve
