// Which chunks and opcodes a quarvel movie consists of: the video_setup chunk,
// and for every frame one video_frame chunk (several for an old-method frame
// whose block data outgrows split_threshold) with the frame timer (first frame
// only), the decoding map, the frame's sound, the block data and the display
// request. The sound set-up chunks belong to the sound coder.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "coder_interfaces.h"
#include "fast_coder.h"
#include "frame_ring.h"
#include "mve_writer.h"
#include "run_settings.h"
#include "run_state.h"

struct TPalette;

// Block-data size above which an old-method frame is split.
constexpr std::int32_t split_threshold = 44000;

// Packs one block's code into the decoding map: an even column's code waits
// in pending, an odd column's completes the byte (even block in the low nibble).
void put_map_code(std::uint8_t& pending, std::int32_t column, std::uint8_t code, TBytes& map);

// The prebuilt opcode records (built once, header included when appended).
const TBlock& video_mode_record();                    // 640 x 480, whatever the movie's size
const TBlock& audio_start_record();
const TBlock& show_frame_record(bool with_palette);  // count 256 or 0
const TBlock& encoder_id_record();
const TBlock& end_of_chunk_record();

// Records built from the movie's values.
TBlock set_delay_record(double frames_per_second);    // 8 ticks a frame; 25 fps below 2.0
TBlock surface_alloc_record(std::int32_t block_cols, std::int32_t block_rows);
TBlock set_palette_record(const TPalette6& palette6, std::int32_t count);

// Everything the frame step needs, handed in by the driver. The references
// must outlive the object; settings are read at every call, so clearing
// per_frame_palette after the set-up takes effect.
struct TMovieChunksContext {
  const TRunSettings& settings;
  const TMovieInfo& movie;       // padded_width, padded_height, frames_per_second
  TFrameCounters& counters;      // frame_number, first_frame_pending, video_bytes, frames_split
  const TPalette6& palette6;     // filled by the driver before each use
  std::int32_t first_frame;      // first frame of the range, for the progress numbers
  TPalette* palette = nullptr;   // old method: maps rgb_frame onto the palette
  TDefaultCoder* default_coder = nullptr;  // default method; null with the old method
  TChunkAudio* audio = nullptr;  // null when there is no sound track
  std::ostream* progress = nullptr;        // progress numbers; null: standard output
};

class TMovieChunks {
 public:
  explicit TMovieChunks(const TMovieChunksContext& context);

  // Builds and writes the video_setup chunk: video_mode, surface_alloc,
  // set_palette (unless per_frame_palette; from palette6), encoder_id.
  void write_video_setup(TMveFile& file);

  // Codes the frame and writes its video_frame chunk or chunks. rgb_frame is
  // W x H red-green-blue (bottom row first with the old method, top row first
  // otherwise); index_frame (W x H) receives the old method's mapped frame.
  void code_frame(TMveFile& file, const std::uint8_t* rgb_frame, std::uint8_t* index_frame);

  // Old method on a frame already mapped to the palette (bottom row first):
  // code_frame without the mapping step.
  void code_mapped_frame(TMveFile& file, const std::uint8_t* index_frame);

  // Builds and writes one video_frame chunk.
  void write_frame_chunk(TMveFile& file, const TBytes& map, const TBytes& data, bool first_piece,
                         bool last_piece);

  // The old method's pictures; create_frame_ring before the frame loop,
  // free_frame_ring after it.
  TFrameRing& frame_ring() { return ring_; }

 private:
  void start_frame();
  void report_progress();
  void write_blocks(TMveFile& file, const std::uint8_t* index_frame);
  std::size_t split_limit() const;
  void split_frame(TMveFile& file, std::uint8_t& pending, std::int32_t bx, std::int32_t blocks_done,
                   TBytes& map, TBytes& data, bool& first_piece);

  TMovieChunksContext ctx_;
  std::int32_t block_cols_;
  std::int32_t block_rows_;
  TFrameRing ring_;
  TFastCoder fast_coder_;
};
