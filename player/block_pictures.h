// What the video decoders of both depths hold alike: two pictures that the
// frames are drawn into alternately, a decoding map with one 4-bit code per
// 8x8 block, and the drawing of every block of the map, in raster order, by
// its code's function. A depth's decoder reads its own video_data layout and
// gives the table of its codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "block_codes.h"
#include "mve_reader.h"

namespace mve {

template <typename Pixel>
class TBlockPictures {
 public:
  // Largest picture accepted, in blocks each way (4096 pixels).
  static constexpr int kMaxBlocks = 512;

  // Sets the picture size in 8x8 blocks and clears both pictures to 0 (index
  // 0, or black). Throws TMveError for a size of 0 or above kMaxBlocks.
  void allocate(int block_cols, int block_rows) {
    if (block_cols <= 0 || block_rows <= 0 || block_cols > kMaxBlocks || block_rows > kMaxBlocks)
      throw TMveError("unsupported picture size of " + std::to_string(block_cols) + " x " +
                      std::to_string(block_rows) + " blocks");
    block_cols_ = block_cols;
    block_rows_ = block_rows;
    width_ = block_cols * 8;
    height_ = block_rows * 8;
    for (auto& p : pictures_) p.assign(static_cast<std::size_t>(width_) * height_, 0);
    current_ = 0;
    have_map_ = false;
  }
  bool allocated() const { return width_ > 0; }

  // The decoding map of the next video_data (one nibble per block, the even
  // block in the low nibble).  Throws when it is shorter than the block count needs.
  void set_map(const std::uint8_t* map, std::size_t size) {
    if (!allocated()) throw TMveError("decoding map before the picture size (surface_alloc)");
    const std::size_t blocks = block_count();
    const std::size_t needed = (blocks + 1) / 2;
    if (size < needed)
      throw TMveError("decoding map too short: " + std::to_string(size) + " bytes for " + std::to_string(blocks) +
                      " blocks");
    map_.assign(map, map + needed);
    have_map_ = true;
  }

  // The picture being drawn, which show_frame displays (width * height
  // pixels, top row first).
  const Pixel* picture() const { return pictures_[current_].data(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Motion copies whose source lay outside the picture (left unchanged).
  long bad_vectors() const { return bad_vectors_; }

 protected:
  static constexpr std::size_t kVideoHeaderSize = 14;

  // The flags word of a video_data payload's 14-byte header. Throws when no
  // picture size or no map came first, or when the header is cut short.
  std::uint16_t video_flags(const std::uint8_t* payload, std::size_t size) const {
    if (!allocated()) throw TMveError("video data before the picture size (surface_alloc)");
    if (!have_map_) throw TMveError("video data without a decoding map");
    TByteReader header(payload, size, "video data header");
    header.bytes(12);
    return header.u16();
  }

  // A new frame is drawn over the frame before the previous one.
  void exchange_pictures() { current_ ^= 1; }
  const std::vector<Pixel>& drawn_picture() const { return pictures_[current_]; }

  bool map_uses(int code) const {
    for (std::size_t k = 0; k < block_count(); ++k)
      if (code_of(k) == code) return true;
    return false;
  }

  // Draws every block of the map with the function its code has in `codes`.
  void draw_blocks(const TBlockCode<Pixel> (&codes)[16], TByteReader& data, TByteReader& motion,
                   const Pixel* two_back, long& undrawn_blocks) {
    TBlockDrawing<Pixel> drawing{pictures_[current_].data(), pictures_[current_ ^ 1].data(), two_back, width_,
                                 height_, 0, data, motion, bad_vectors_, undrawn_blocks};
    std::size_t block = 0;
    for (int by = 0; by < block_rows_; ++by)
      for (int bx = 0; bx < block_cols_; ++bx, ++block) {
        drawing.offset = static_cast<std::size_t>(by) * 8 * width_ + static_cast<std::size_t>(bx) * 8;
        codes[code_of(block)](drawing);
      }
  }

 private:
  std::size_t block_count() const { return static_cast<std::size_t>(block_cols_) * block_rows_; }
  int code_of(std::size_t block) const { return (map_[block >> 1] >> ((block & 1) * 4)) & 0xF; }

  int width_ = 0;
  int height_ = 0;
  int block_cols_ = 0;
  int block_rows_ = 0;
  std::vector<Pixel> pictures_[2];
  int current_ = 0;
  std::vector<std::uint8_t> map_;
  bool have_map_ = false;
  long bad_vectors_ = 0;
};

}  // namespace mve
