#include "video_decoder8.h"

#include <cstring>
#include <string>

#include "block_patterns.h"
#include "mve_reader.h"

namespace mve {
namespace {

constexpr std::size_t kVideoHeaderSize = 14;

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
  std::size_t block = 0;
  for (int by = 0; by < block_rows_; ++by)
    for (int bx = 0; bx < block_cols_; ++bx, ++block) {
      const int code = (map_[block >> 1] >> ((block & 1) * 4)) & 0xF;
      decode_block(code, static_cast<std::size_t>(by) * 8 * width_ + static_cast<std::size_t>(bx) * 8, data);
    }
}

// A copy of an 8x8 block that starts `source_offset` pixels into a picture,
// counted linearly (a displacement across the left or right edge continues on
// the neighbouring row).  A source outside the picture is refused, and the
// block keeps what it had.
void TVideoDecoder8::copy_block(const std::uint8_t* source_picture, long source_offset, std::size_t offset) {
  const long size = static_cast<long>(width_) * height_;
  if (source_offset < 0 || source_offset + 7L * width_ + 8 > size) {
    ++bad_vectors_;
    return;
  }
  std::uint8_t* dst = pictures_[current_].data() + offset;
  const std::uint8_t* src = source_picture + source_offset;
  for (int y = 0; y < 8; ++y) std::memmove(dst + y * width_, src + y * width_, 8);
}

void TVideoDecoder8::decode_block(int code, std::size_t offset, TByteReader& data) {
  std::uint8_t* cur = pictures_[current_].data();
  const std::uint8_t* prev = pictures_[current_ ^ 1].data();
  std::uint8_t* p = cur + offset;
  const int w = width_;
  const long here = static_cast<long>(offset);
  std::uint8_t c[8];
  switch (code) {
    case 0x0:  // the block of the previous frame
      copy_block(prev, here, offset);
      break;
    case 0x1:  // unchanged: what this picture already holds
      break;
    case 0x2:
    case 0x3: {  // a block of this picture, below / right (0x2) or mirrored above / left (0x3)
      int dx, dy;
      near_displacement(data.u8(), code == 0x3, dx, dy);
      copy_block(cur, here + static_cast<long>(dy) * w + dx, offset);
      break;
    }
    case 0x4: {  // previous frame, displaced by -8..7 each way
      const int b = data.u8();
      copy_block(prev, here + static_cast<long>((b >> 4) - 8) * w + ((b & 0xF) - 8), offset);
      break;
    }
    case 0x5: {  // previous frame, displaced by two signed bytes
      const int dx = static_cast<std::int8_t>(data.u8());
      const int dy = static_cast<std::int8_t>(data.u8());
      copy_block(prev, here + static_cast<long>(dy) * w + dx, offset);
      break;
    }
    case 0x6:  // no drawing and no data: the block stays as it is
      ++code6_blocks_;
      break;
    case 0x7: {
      c[0] = data.u8();
      c[1] = data.u8();
      if (c[0] <= c[1]) draw_bits1(p, w, 8, 8, data.bytes(8), c);     // a pattern of pixels
      else draw_cells(p, w, 2, 2, data.bytes(2), 1, c);              // a pattern of 2x2 cells
      break;
    }
    case 0x8: {
      c[0] = data.u8();
      c[1] = data.u8();
      if (c[0] <= c[1]) {
        // Each quadrant its own two colours, in the order top-left,
        // bottom-left, top-right, bottom-right.
        for (int q = 0; q < 4; ++q) {
          if (q > 0) {
            c[0] = data.u8();
            c[1] = data.u8();
          }
          draw_bits1(p + quadrant_y[q] * w + quadrant_x[q], w, 4, 4, data.bytes(2), c);
        }
      } else {
        const std::uint8_t* first = data.bytes(4);
        c[2] = data.u8();
        c[3] = data.u8();
        const std::uint8_t* second = data.bytes(4);
        if (c[2] <= c[3]) {  // left and right halves
          draw_bits1(p, w, 4, 8, first, c);
          draw_bits1(p + 4, w, 4, 8, second, c + 2);
        } else {  // top and bottom halves
          draw_bits1(p, w, 8, 4, first, c);
          draw_bits1(p + 4 * w, w, 8, 4, second, c + 2);
        }
      }
      break;
    }
    case 0x9: {
      for (int i = 0; i < 4; ++i) c[i] = data.u8();
      if (c[0] <= c[1]) {
        if (c[2] <= c[3]) draw_bits2(p, w, 8, 8, data.bytes(16), c);  // pixels
        else draw_cells(p, w, 2, 2, data.bytes(4), 2, c);             // 2x2 cells
      } else {
        if (c[2] <= c[3]) draw_cells(p, w, 2, 1, data.bytes(8), 2, c);  // 2x1 cells (pixel pairs in a row)
        else draw_cells(p, w, 1, 2, data.bytes(8), 2, c);               // 1x2 cells (pixel pairs in a column)
      }
      break;
    }
    case 0xA: {
      for (int i = 0; i < 4; ++i) c[i] = data.u8();
      if (c[0] <= c[1]) {
        for (int q = 0; q < 4; ++q) {
          if (q > 0)
            for (int i = 0; i < 4; ++i) c[i] = data.u8();
          draw_bits2(p + quadrant_y[q] * w + quadrant_x[q], w, 4, 4, data.bytes(4), c);
        }
      } else {
        const std::uint8_t* first = data.bytes(8);
        for (int i = 4; i < 8; ++i) c[i] = data.u8();
        const std::uint8_t* second = data.bytes(8);
        if (c[4] <= c[5]) {  // left and right halves
          draw_bits2(p, w, 4, 8, first, c);
          draw_bits2(p + 4, w, 4, 8, second, c + 4);
        } else {  // top and bottom halves
          draw_bits2(p, w, 8, 4, first, c);
          draw_bits2(p + 4 * w, w, 8, 4, second, c + 4);
        }
      }
      break;
    }
    case 0xB: {  // raw pixels
      const std::uint8_t* raw = data.bytes(64);
      for (int y = 0; y < 8; ++y) std::memcpy(p + y * w, raw + 8 * y, 8);
      break;
    }
    case 0xC: {  // one colour for each 2x2 cell
      const std::uint8_t* cells = data.bytes(16);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p[y * w + x] = cells[(y >> 1) * 4 + (x >> 1)];
      break;
    }
    case 0xD: {  // one colour for each quadrant: top-left, top-right, bottom-left, bottom-right
      const std::uint8_t* q = data.bytes(4);
      fill_rect(p, w, 4, 4, q[0]);
      fill_rect(p + 4, w, 4, 4, q[1]);
      fill_rect(p + 4 * w, w, 4, 4, q[2]);
      fill_rect(p + 4 * w + 4, w, 4, 4, q[3]);
      break;
    }
    case 0xE:  // one colour
      fill_rect(p, w, 8, 8, std::uint8_t{data.u8()});
      break;
    case 0xF: {  // checkerboard
      const std::uint8_t a = data.u8();
      const std::uint8_t b = data.u8();
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) p[y * w + x] = ((x + y) & 1) ? b : a;
      break;
    }
  }
}

}  // namespace mve
