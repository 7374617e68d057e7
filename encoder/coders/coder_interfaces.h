// The seams between the frame chunks and what fills them: a coded frame as
// the video coders hand it over, the video coders as the pipeline drives them,
// and the sound of each chunk. Each side can be tested with a stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mve/mve_writer.h"

// One frame as a coder gives it: the code of every block in raster order and
// the blocks' payloads one after the other, with where each payload ends.
struct TCodedFrame {
  TBytes codes;
  TBytes payloads;
  std::vector<std::uint32_t> payload_ends;  // per block: payloads.size() after its payload

  // Called after the block's payload has been appended to payloads.
  void add_block(std::uint8_t code) {
    codes.push_back(code);
    payload_ends.push_back(static_cast<std::uint32_t>(payloads.size()));
  }
  std::int32_t block_count() const { return static_cast<std::int32_t>(codes.size()); }
};

// A frame as the coders are given it: the picture (W x H, red-green-blue, top
// row first) and what the coder's own preparation made of it ahead of its
// turn (prepare_frame), or null.
struct TFrameToCode {
  const std::uint8_t* rgb = nullptr;
  const std::uint8_t* prepared = nullptr;
};

// A video method, once per frame. Every coder receives the same picture, and
// keeps the schedule of its frames to itself: what it prepares of a frame
// ahead, and what it begins of the next frame while it codes one.
class TVideoCoder {
 public:
  virtual ~TVideoCoder() = default;
  // What the coder makes of a frame before its turn, possibly on another
  // thread while it codes the frames before: prepared_bytes() bytes (0:
  // nothing) that prepare_frame writes, reading nothing that coding changes.
  virtual std::size_t prepared_bytes() const { return 0; }
  virtual void prepare_frame(const std::uint8_t* /*rgb_frame*/, std::uint8_t* /*prepared*/) const {}
  // Codes current; next, when given, is the frame after it, which the coder
  // may begin on (both stay unchanged until that one is coded).
  // chunk_audio_bytes is what the frame's sound opcodes will add to its chunk.
  virtual TCodedFrame code_frame(const TFrameToCode& current, const TFrameToCode* next,
                                 std::int32_t chunk_audio_bytes) = 0;
  // A frame alone, without preparation or look-ahead.
  TCodedFrame code_frame(const std::uint8_t* rgb_frame, std::int32_t chunk_audio_bytes) {
    return code_frame(TFrameToCode{rgb_frame, nullptr}, nullptr, chunk_audio_bytes);
  }
  // The palette changed with the frame just coded (a palette per frame): the
  // movie's copy of it is brought up to date before the frame is written.
  virtual bool palette_changed() const { return false; }
  // What a player shows after the frame just coded: W x H palette indices,
  // top row first.
  virtual const std::uint8_t* shown_picture() const = 0;
};

// The sound opcodes of each chunk.
class TChunkAudio {
 public:
  virtual ~TChunkAudio() = default;
  // Builds the audio_samples and audio_silence records for the next chunk.
  virtual void prepare_chunk_audio() = 0;
  // Bytes that add_chunk_audio will append (headers included).
  virtual std::int32_t chunk_audio_bytes() const = 0;
  // Appends the prepared records to the chunk and counts the chunk.
  virtual void add_chunk_audio(TBlock& chunk) = 0;
};
