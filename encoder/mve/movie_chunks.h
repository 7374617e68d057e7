// Which chunks and opcodes a quarvel movie consists of: the video_setup chunk,
// and for every coded frame one video_frame chunk (several for an old-method
// frame whose block data outgrows split_threshold) with the frame timer (first
// frame only), the decoding map, the frame's sound, the block data and the
// display request. The sound set-up chunks belong to the sound coder. The
// frame chunks code nothing: they turn coded frames into chunks.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "coders/coder_interfaces.h"
#include "mve/mve_writer.h"
#include "driver/run_settings.h"
#include "driver/run_state.h"

// Block-data size above which an old-method frame is split.
constexpr std::int32_t split_threshold = 44000;

// Packs one block's code into the decoding map: an even column's code waits
// in pending, an odd column's completes the byte (even block in the low nibble).
void put_map_code(std::uint8_t& pending, std::int32_t column, std::uint8_t code, TBytes& map);

// The prebuilt opcode records (built once, header included when appended).
const TBlock& video_mode_record();                    // 640 x 480, whatever the movie's size
const TBlock& audio_start_record();
const TBlock& show_frame_record(bool with_palette);  // count 256 or 0
// -compat: the palette a frame shows is entries 1..254 (count 254) or none.
const TBlock& compat_show_frame_record(bool with_palette);
const TBlock& encoder_id_record();
const TBlock& end_of_chunk_record();

// Records built from the movie's values.
TBlock set_delay_record(double frames_per_second);    // 8 ticks a frame; 25 fps below 2.0
// true_colour: a 16-bit movie (-hicolor), whose blocks hold 15-bit colours.
TBlock surface_alloc_record(std::int32_t block_cols, std::int32_t block_rows, bool true_colour = false);
// Entries first .. first + count - 1 from palette6's colours 0 .. count - 1.
TBlock set_palette_record(const TPalette6& palette6, std::int32_t count, std::int32_t first = 0);

// A -compat movie's colours: palette colour i is written to entry i + 1, so
// that entries 0 and 255 stay untouched (compat_palette_colours of them).
constexpr std::int32_t compat_palette_colours = 254;
constexpr std::uint8_t compat_first_entry = 1;

// Everything the frame chunks need, handed in by the driver. The references
// must outlive the object.
struct TMovieChunksContext {
  const TRunSettings& settings;  // old_method: frames are split; compat: palette entries 1..254; hicolor: a 16-bit movie
  const TRunDecisions& decisions;  // per_frame_palette
  const TMovieInfo& movie;       // padded_width, padded_height, frames_per_second
  TFrameCounters& counters;      // reads frame_number; keeps first_frame_pending, video_bytes, frames_split
  const TPalette6& palette6;     // filled by the driver before each use
  TChunkAudio* audio = nullptr;  // null when there is no sound track
};

class TMovieChunks {
 public:
  explicit TMovieChunks(const TMovieChunksContext& context);

  // Builds and writes the video_setup chunk: video_mode, surface_alloc,
  // set_palette (unless decisions.per_frame_palette; from palette6), encoder_id.
  // A -compat movie without sound gets a second set-up chunk after it (see
  // the .cpp), for the players that read two before the first frame.
  void write_video_setup(TMveFile& file);

  // Writes the video_frame chunk or chunks of frame, which holds one code per
  // block of the movie's grid; std::invalid_argument otherwise.
  void write_frame(TMveFile& file, const TCodedFrame& frame);

  // Builds and writes one video_frame chunk.
  void write_frame_chunk(TMveFile& file, const TBytes& map, const TBytes& data, bool first_piece,
                         bool last_piece);

 private:
  std::size_t split_limit() const;
  TBlock palette_record() const;
  void split_frame(TMveFile& file, std::uint8_t& pending, std::int32_t bx, std::int32_t blocks_done,
                   TBytes& map, TBytes& data, TBytes& displacements, bool& first_piece);
  // A piece's block data as written: in a 16-bit movie the displacement
  // stream's offset, the payloads, then the displacement bytes.
  void write_piece(TMveFile& file, const TBytes& map, const TBytes& data, const TBytes& displacements,
                   bool first_piece, bool last_piece);

  TMovieChunksContext ctx_;
  std::int32_t block_cols_;
  std::int32_t block_rows_;
};
