// The 8-bit MVE video decoder as the player sees it: two pictures of palette
// indices that the frames are drawn into alternately, a decoding map with one
// 4-bit code per 8x8 block, and the block data that the codes consume in
// raster order.
#pragma once

#include <cstdint>
#include <vector>

namespace mve {

class TVideoDecoder8 {
 public:
  // Largest picture accepted, in blocks each way (4096 pixels).
  static constexpr int kMaxBlocks = 512;

  // Sets the picture size in 8x8 blocks and clears both pictures to index 0.
  // Throws TMveError for a size of 0 or above kMaxBlocks.
  void allocate(int block_cols, int block_rows);
  bool allocated() const { return width_ > 0; }

  // The decoding map of the next video_data (one nibble per block, the even
  // block in the low nibble).  Throws when it is shorter than the block count needs.
  void set_map(const std::uint8_t* map, std::size_t size);

  // Decodes one video_data payload (14-byte header, then block data).  When
  // bit 0 of the header's flags word is set the two pictures are exchanged
  // first: a new frame is drawn over the frame before the previous one, while
  // a continuation piece (flag clear) keeps drawing into the same picture.
  // Throws TMveError when the block data ends before the map is done, or when
  // no map or no picture size came first.
  void decode(const std::uint8_t* payload, std::size_t size);

  // The picture being drawn, which show_frame displays (width * height bytes,
  // top row first).
  const std::uint8_t* picture() const { return pictures_[current_].data(); }
  int width() const { return width_; }
  int height() const { return height_; }
  // Motion copies whose source lay outside the picture (left unchanged).
  long bad_vectors() const { return bad_vectors_; }
  // Blocks with code 0x6, which has no drawing of its own (left unchanged).
  long code6_blocks() const { return code6_blocks_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int block_cols_ = 0;
  int block_rows_ = 0;
  std::vector<std::uint8_t> pictures_[2];
  int current_ = 0;
  std::vector<std::uint8_t> map_;
  bool have_map_ = false;
  long bad_vectors_ = 0;
  long code6_blocks_ = 0;
};

}  // namespace mve
