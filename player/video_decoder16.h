// The 16-bit (hi-colour) MVE video decoder: the same double-buffered pictures,
// decoding map and 8x8 blocks as the 8-bit one, but every pixel is a 15-bit
// colour (0RRRRRGGGGGBBBBB) of two bytes. A code whose 8-bit form chooses its
// layout by comparing two palette indices reads the choice from the top bit
// of the first colour of the pair instead (clear: the layout of "P0 <= P1").
// The one-byte displacements of codes 0x2, 0x3 and 0x4 come from a stream of
// their own, which starts where the first word of the block data says
// (counted from the start of the block data); everything else comes from the
// stream after that word.
#pragma once

#include <cstdint>
#include <vector>

#include "block_pictures.h"

namespace mve {

class TVideoDecoder16 : public TBlockPictures<std::uint16_t> {
 public:
  // Decodes one video_data payload (14-byte header, then block data), the
  // pictures exchanged first when bit 0 of the header's flags is set. Throws
  // TMveError when either stream ends early or its start lies outside the data.
  // The picture() it draws has width * height colours, top row first; the top
  // bit of a pixel is whatever the movie wrote and carries no colour.
  void decode(const std::uint8_t* payload, std::size_t size);

  // Blocks with code 0xF, which has no drawing of its own at this depth.
  long code15_blocks() const { return code15_blocks_; }

 private:
  // The picture being drawn as it stood before the frame (code 0x6 copies
  // from it); taken only for frames that use the code.
  std::vector<std::uint16_t> two_back_;
  long code15_blocks_ = 0;
};

}  // namespace mve
