// The fast coder of the "-old" method: every block gets the first code, in a
// fixed order of preference, that reproduces its palette indices exactly;
// 64 raw pixels otherwise. No error measure, no rate control. The coder maps
// each picture onto the palette itself and keeps the pictures it compares in
// its frame ring.
#pragma once

#include <cstdint>
#include <vector>

#include "coders/coder_interfaces.h"
#include "coders/frame_ring.h"
#include "colours/palette_mapper.h"
#include "mve/mve_writer.h"

struct TPalette;

class TFastCoder final : public TVideoCoder {
 public:
  // palette must outlive the coder; with a palette per frame its contents
  // change between frames, and no block is copied from an earlier frame.
  TFastCoder(std::int32_t width, std::int32_t height, TPalette& palette, bool dither, bool per_frame_palette);

  // TVideoCoder; the old method has no budget, so chunk_audio_bytes is
  // unused, and looks at no frame ahead. With a palette per frame the palette
  // is made of the frame first.
  using TVideoCoder::code_frame;
  TCodedFrame code_frame(const TFrameToCode& current, const TFrameToCode* next,
                         std::int32_t chunk_audio_bytes) override;
  bool palette_changed() const override { return per_frame_palette_; }
  const std::uint8_t* shown_picture() const override { return ring_.tf_current->pixels; }

  // code_frame for a picture already mapped to the palette (W x H indices,
  // top row first).
  TCodedFrame code_mapped_frame(const std::uint8_t* index_frame);

  // Chooses the code of block (column, row) of the ring's tf_current and
  // appends its payload (possibly nothing) to data; frames_coded counts the
  // frames in the ring, the current one included.
  std::uint8_t fast_code_block(std::int32_t column, std::int32_t row, TBytes& data);

  TFrameRing& frame_ring() { return ring_; }
  std::int32_t frames_coded() const { return frames_coded_; }

 private:
  TFrameRing ring_;
  TPalette& palette_;
  // The coder runs on one thread and, with a palette per frame, meets only
  // a part of each palette's colours: it makes their answers as it meets them.
  TLazyPaletteMapper mapper_;
  bool dither_;
  bool per_frame_palette_;
  bool copies_;  // blocks may be taken from earlier frames
  std::int32_t frames_coded_ = 0;
  std::vector<std::uint8_t> index_frame_;
};
