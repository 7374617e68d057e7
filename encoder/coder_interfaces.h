// The seams between the frame chunks and what fills them: a coded frame as
// the video coders hand it over, the video coders as the pipeline drives them,
// and the sound of each chunk. Each side can be tested with a stand-in.
#pragma once

#include <cstdint>
#include <vector>

#include "mve_writer.h"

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

// A video method, once per frame. Both coders receive the same picture.
class TVideoCoder {
 public:
  virtual ~TVideoCoder() = default;
  // Codes rgb_frame (W x H, red-green-blue, top row first); chunk_audio_bytes
  // is what the frame's sound opcodes will add to its chunk.
  virtual TCodedFrame code_frame(const std::uint8_t* rgb_frame, std::int32_t chunk_audio_bytes) = 0;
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
