#include "video_decoder16.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "block_patterns.h"
#include "mve_reader.h"

namespace mve {
namespace {

constexpr std::size_t kVideoHeaderSize = 14;

// The layout flag of a colour word: its top bit.
bool flagged(std::uint16_t colour) { return (colour & 0x8000u) != 0; }

void read_colours(TByteReader& data, std::uint16_t* colours, int count) {
  for (int i = 0; i < count; ++i) colours[i] = data.u16();
}

}  // namespace

void TVideoDecoder16::allocate(int block_cols, int block_rows) {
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

void TVideoDecoder16::set_map(const std::uint8_t* map, std::size_t size) {
  if (!allocated()) throw TMveError("decoding map before the picture size (surface_alloc)");
  const std::size_t blocks = static_cast<std::size_t>(block_cols_) * block_rows_;
  const std::size_t needed = (blocks + 1) / 2;
  if (size < needed)
    throw TMveError("decoding map too short: " + std::to_string(size) + " bytes for " + std::to_string(blocks) +
                    " blocks");
  map_.assign(map, map + needed);
  have_map_ = true;
}

void TVideoDecoder16::decode(const std::uint8_t* payload, std::size_t size) {
  if (!allocated()) throw TMveError("video data before the picture size (surface_alloc)");
  if (!have_map_) throw TMveError("video data without a decoding map");
  TByteReader header(payload, size, "video data header");
  header.bytes(12);
  const std::uint16_t flags = header.u16();
  const std::uint8_t* blocks = payload + kVideoHeaderSize;
  const std::size_t block_bytes = size - kVideoHeaderSize;
  TByteReader start(blocks, block_bytes, "block data");
  const std::size_t motion_start = start.u16();
  if (motion_start < 2 || motion_start > block_bytes)
    throw TMveError("the displacement stream starts at " + std::to_string(motion_start) + " of " +
                    std::to_string(block_bytes) + " bytes of block data");
  if (flags & 1) current_ ^= 1;
  const std::size_t count = static_cast<std::size_t>(block_cols_) * block_rows_;
  bool uses_two_back = false;
  for (std::size_t k = 0; k < count && !uses_two_back; ++k) uses_two_back = ((map_[k >> 1] >> ((k & 1) * 4)) & 0xF) == 6;
  if (uses_two_back) two_back_ = pictures_[current_];
  TByteReader data(blocks + 2, block_bytes - 2, "block data");
  TByteReader motion(blocks + motion_start, block_bytes - motion_start, "displacement data");
  std::size_t block = 0;
  for (int by = 0; by < block_rows_; ++by)
    for (int bx = 0; bx < block_cols_; ++bx, ++block) {
      const int code = (map_[block >> 1] >> ((block & 1) * 4)) & 0xF;
      decode_block(code, static_cast<std::size_t>(by) * 8 * width_ + static_cast<std::size_t>(bx) * 8, data, motion);
    }
}

// As in the 8-bit picture: counted linearly, a source outside is refused.
void TVideoDecoder16::copy_block(const std::uint16_t* source_picture, long source_offset, std::size_t offset) {
  const long size = static_cast<long>(width_) * height_;
  if (source_offset < 0 || source_offset + 7L * width_ + 8 > size) {
    ++bad_vectors_;
    return;
  }
  std::uint16_t* dst = pictures_[current_].data() + offset;
  const std::uint16_t* src = source_picture + source_offset;
  for (int y = 0; y < 8; ++y) std::memmove(dst + y * width_, src + y * width_, 8 * sizeof(std::uint16_t));
}

void TVideoDecoder16::decode_block(int code, std::size_t offset, TByteReader& data, TByteReader& motion) {
  std::uint16_t* cur = pictures_[current_].data();
  const std::uint16_t* prev = pictures_[current_ ^ 1].data();
  std::uint16_t* p = cur + offset;
  const int w = width_;
  const long here = static_cast<long>(offset);
  std::uint16_t c[8];
  switch (code) {
    case 0x0:
      copy_block(prev, here, offset);
      break;
    case 0x1:
      break;
    case 0x2:
    case 0x3: {
      int dx, dy;
      near_displacement(motion.u8(), code == 0x3, dx, dy);
      copy_block(cur, here + static_cast<long>(dy) * w + dx, offset);
      break;
    }
    case 0x4: {
      const int b = motion.u8();
      copy_block(prev, here + static_cast<long>((b >> 4) - 8) * w + ((b & 0xF) - 8), offset);
      break;
    }
    case 0x5:
    case 0x6: {  // two signed bytes: from the previous frame (0x5) or from two frames back (0x6)
      const int dx = static_cast<std::int8_t>(data.u8());
      const int dy = static_cast<std::int8_t>(data.u8());
      copy_block(code == 0x5 ? prev : two_back_.data(), here + static_cast<long>(dy) * w + dx, offset);
      break;
    }
    case 0x7:
      read_colours(data, c, 2);
      if (!flagged(c[0])) draw_bits1(p, w, 8, 8, data.bytes(8), c);
      else draw_cells(p, w, 2, 2, data.bytes(2), 1, c);
      break;
    case 0x8:
      read_colours(data, c, 2);
      if (!flagged(c[0])) {
        for (int q = 0; q < 4; ++q) {
          if (q > 0) read_colours(data, c, 2);
          draw_bits1(p + quadrant_y[q] * w + quadrant_x[q], w, 4, 4, data.bytes(2), c);
        }
      } else {
        const std::uint8_t* first = data.bytes(4);
        read_colours(data, c + 2, 2);
        const std::uint8_t* second = data.bytes(4);
        if (!flagged(c[2])) {
          draw_bits1(p, w, 4, 8, first, c);
          draw_bits1(p + 4, w, 4, 8, second, c + 2);
        } else {
          draw_bits1(p, w, 8, 4, first, c);
          draw_bits1(p + 4 * w, w, 8, 4, second, c + 2);
        }
      }
      break;
    case 0x9:
      read_colours(data, c, 4);
      if (!flagged(c[0])) {
        if (!flagged(c[2])) draw_bits2(p, w, 8, 8, data.bytes(16), c);
        else draw_cells(p, w, 2, 2, data.bytes(4), 2, c);
      } else {
        if (!flagged(c[2])) draw_cells(p, w, 2, 1, data.bytes(8), 2, c);
        else draw_cells(p, w, 1, 2, data.bytes(8), 2, c);
      }
      break;
    case 0xA:
      read_colours(data, c, 4);
      if (!flagged(c[0])) {
        for (int q = 0; q < 4; ++q) {
          if (q > 0) read_colours(data, c, 4);
          draw_bits2(p + quadrant_y[q] * w + quadrant_x[q], w, 4, 4, data.bytes(4), c);
        }
      } else {
        const std::uint8_t* first = data.bytes(8);
        read_colours(data, c + 4, 4);
        const std::uint8_t* second = data.bytes(8);
        if (!flagged(c[4])) {
          draw_bits2(p, w, 4, 8, first, c);
          draw_bits2(p + 4, w, 4, 8, second, c + 4);
        } else {
          draw_bits2(p, w, 8, 4, first, c);
          draw_bits2(p + 4 * w, w, 8, 4, second, c + 4);
        }
      }
      break;
    case 0xB:
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p[y * w + x] = data.u16();
      break;
    case 0xC:
      for (int cy = 0; cy < 4; ++cy)
        for (int cx = 0; cx < 4; ++cx) fill_rect(p + 2 * cy * w + 2 * cx, w, 2, 2, data.u16());
      break;
    case 0xD:
      fill_rect(p, w, 4, 4, data.u16());
      fill_rect(p + 4, w, 4, 4, data.u16());
      fill_rect(p + 4 * w, w, 4, 4, data.u16());
      fill_rect(p + 4 * w + 4, w, 4, 4, data.u16());
      break;
    case 0xE:
      fill_rect(p, w, 8, 8, data.u16());
      break;
    case 0xF:  // no checkerboard at this depth: the block stays as it is
      ++code15_blocks_;
      break;
  }
}

}  // namespace mve
