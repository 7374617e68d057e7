// The Interplay MVE format's vocabulary, written once for the program that
// writes movies and the player that reads them: the file header, the chunk
// kinds and the opcode types. (The capture library reads only the head of a
// movie, by patterns of its own, and does not use this.)
#pragma once

#include <cstddef>
#include <cstdint>

namespace mve {

// The file header: 20 signature bytes (the text, a 0x1A and its terminating
// zero), then 6 bytes every movie carries.
inline constexpr std::size_t file_header_size = 26;
inline constexpr char file_signature[] = "Interplay MVE File\x1A";
static_assert(sizeof file_signature == 20);
inline constexpr std::uint8_t file_header_tail[6] = {0x1A, 0x00, 0x00, 0x01, 0x33, 0x11};

// Chunk kinds.
enum TChunkKind : std::uint16_t {
  audio_setup = 0,
  audio_preload = 1,
  video_setup = 2,
  video_frame = 3,
  stream_end = 4,
  file_end = 5,
};

// Opcode types.
enum TOpcodeType : std::uint8_t {
  end_of_stream = 0x00,
  end_of_chunk = 0x01,
  set_delay = 0x02,
  audio_alloc = 0x03,
  audio_start = 0x04,
  surface_alloc = 0x05,
  show_frame = 0x07,
  audio_samples = 0x08,
  audio_silence = 0x09,
  video_mode = 0x0A,
  set_palette = 0x0C,
  set_palette_packed = 0x0D,
  decoding_map = 0x0F,
  video_data = 0x11,
  encoder_id = 0x15,
};

}  // namespace mve
