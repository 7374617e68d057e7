// The fast coder of a 16-bit movie (-old -hicolor): the old method's exact
// coder on the frame reduced to 15-bit colours. Every block gets the first
// code, in the old method's order of preference, that reproduces its colours
// exactly (copies from the two frames before, an exact displacement of the
// previous frame, one colour, four quadrant colours, 2x2 cells, four or two
// colours with a pixel pattern), 64 raw colours otherwise. There is no
// checkerboard at this depth. No error measure and no rate control; the
// pictures it compares are the reduced frames, which is what a player shows.
#pragma once

#include <cstdint>
#include <vector>

#include "coders/coder_interfaces.h"
#include "blocks/hicolor_blocks.h"

class THicolorFastCoder final : public TVideoCoder {
 public:
  THicolorFastCoder(std::int32_t width, std::int32_t height, bool dither);

  using TVideoCoder::code_frame;
  TCodedFrame code_frame(const TFrameToCode& current, const TFrameToCode* next,
                         std::int32_t chunk_audio_bytes) override;
  const std::uint8_t* shown_picture() const override { return nullptr; }
  const TColour15* shown_colours() const { return current_.data(); }

  // code_frame for a frame already reduced to 15 bits (W*H colours, top row first).
  TCodedFrame code_reduced_frame(const std::vector<TColour15>& frame);

 private:
  // The block of the current frame at (x, y) equals the block of other at
  // (x2, y2); false when either lies partly outside the picture.
  bool same_block(std::int32_t x, std::int32_t y, const std::vector<TColour15>& other, std::int32_t x2,
                  std::int32_t y2) const;
  std::uint8_t code_block(std::int32_t column, std::int32_t row, TBytes& data) const;

  std::int32_t width_;
  std::int32_t height_;
  bool dither_;
  std::int32_t frames_coded_ = 0;
  std::vector<TColour15> current_;
  std::vector<TColour15> previous_;
  std::vector<TColour15> two_back_;
};
