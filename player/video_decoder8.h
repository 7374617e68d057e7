// The 8-bit MVE video decoder as the player sees it: two pictures of palette
// indices that the frames are drawn into alternately, a decoding map with one
// 4-bit code per 8x8 block, and the block data that the codes consume in
// raster order.
#pragma once

#include <cstdint>

#include "block_pictures.h"

namespace mve {

class TVideoDecoder8 : public TBlockPictures<std::uint8_t> {
 public:
  // Decodes one video_data payload (14-byte header, then block data).  When
  // bit 0 of the header's flags word is set the two pictures are exchanged
  // first: a new frame is drawn over the frame before the previous one, while
  // a continuation piece (flag clear) keeps drawing into the same picture.
  // Throws TMveError when the block data ends before the map is done, or when
  // no map or no picture size came first.
  void decode(const std::uint8_t* payload, std::size_t size);

  // Blocks with code 0x6, which has no drawing of its own (left unchanged).
  long code6_blocks() const { return code6_blocks_; }

 private:
  long code6_blocks_ = 0;
};

}  // namespace mve
