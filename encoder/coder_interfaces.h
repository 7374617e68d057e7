// The seams between the frame chunks and the coders that fill them: the
// default (rate-controlled) video coder and the sound of each chunk. The frame
// chunks only see these, so each side can be tested with a stand-in.
#pragma once

#include <cstdint>

#include "mve_writer.h"

// The default video method as the frame step drives it, once per frame:
// frame_budget, compress_frame, then block_output for every block in order.
class TDefaultCoder {
 public:
  virtual ~TDefaultCoder() = default;
  // Block-data budget of the frame about to be coded; chunk_audio_bytes is
  // what the frame's sound opcodes will add to its chunk.
  virtual std::int32_t frame_budget(std::int32_t chunk_audio_bytes) = 0;
  // Codes rgb_frame (W x H, red-green-blue, top row first) under the budget.
  virtual void compress_frame(const std::uint8_t* rgb_frame, std::int32_t budget, bool high_quality) = 0;
  // Appends the payload chosen for block to block_data and returns its code.
  virtual std::uint8_t block_output(std::int32_t block, TBytes& block_data) = 0;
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
