#include "video_decoder8.h"

#include <cstring>

#include "block_codes.h"
#include "mve_reader.h"

namespace mve {
namespace {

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

void TVideoDecoder8::decode(const std::uint8_t* payload, std::size_t size) {
  if (video_flags(payload, size) & 1) exchange_pictures();
  TByteReader data(payload + kVideoHeaderSize, size - kVideoHeaderSize, "block data");
  // At this depth the displacements come with the rest of the block data.
  draw_blocks(kBlockCodes, data, data, nullptr, code6_blocks_);
}

}  // namespace mve
