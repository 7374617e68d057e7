#include "mve/movie_chunks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "mve/block_colours.h"
#include "blocks/hicolor_blocks.h"

namespace {

TBlock record(std::uint8_t type, std::uint8_t version, const TBytes& payload) {
  TBlock b;
  block_init(type, version, b);
  block_append(b, payload);
  return b;
}

TBytes ascii(const char* text) {
  TBytes out;
  for (; *text; ++text) out.push_back(static_cast<std::uint8_t>(*text));
  return out;
}

}  // namespace

void put_map_code(std::uint8_t& pending, std::int32_t column, std::uint8_t code, TBytes& map) {
  if (column % 2 == 0) {
    pending = code;
  } else {
    map.push_back(static_cast<std::uint8_t>(pending + code * 16));
    pending = 0;
  }
}

const TBlock& video_mode_record() {
  static const TBlock r = record(video_mode, 0, {0x80, 0x02, 0xE0, 0x01, 0x01, 0x01});
  return r;
}

const TBlock& audio_start_record() {
  static const TBlock r = record(audio_start, 0, {});
  return r;
}

const TBlock& show_frame_record(bool with_palette) {
  static const TBlock with = record(show_frame, 1, {0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
  static const TBlock without = record(show_frame, 1, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  return with_palette ? with : without;
}

const TBlock& compat_show_frame_record(bool with_palette) {
  static const TBlock with =
      record(show_frame, 1, {compat_first_entry, 0x00, static_cast<std::uint8_t>(compat_palette_colours), 0x00, 0x00, 0x00});
  return with_palette ? with : show_frame_record(false);
}

const TBlock& encoder_id_record() {
  static const TBlock r = [] {
    TBytes payload = {0x02, 0x00, 0xE1, 0xAB, 0x20, 0x20};
    const TBytes name = ascii("Quarvel beta (2004/09/19)");
    payload.insert(payload.end(), name.begin(), name.end());
    payload.push_back(0x20);
    payload.push_back(0x20);
    return record(encoder_id, 0, payload);
  }();
  return r;
}

const TBlock& end_of_chunk_record() {
  static const TBlock r = record(end_of_chunk, 0, {});
  return r;
}

// Eight ticks make one frame. Rates below 2 frames per second (none given
// included) fall back to 5000 us x 8, that is 25 frames per second.
TBlock set_delay_record(double frames_per_second) {
  if (!(frames_per_second >= 2.0)) return record(set_delay, 0, {0x88, 0x13, 0x00, 0x00, 0x08, 0x00});
  // nearbyint rounds to nearest with halves to even in the default mode.
  const auto tick = static_cast<std::uint32_t>(std::nearbyint(125000.0 / frames_per_second));
  TBlock b;
  block_init(set_delay, 0, b);
  block_append_dword(b, tick);
  block_append_word(b, 8);
  return b;
}

TBlock surface_alloc_record(std::int32_t block_cols, std::int32_t block_rows, bool true_colour) {
  TBlock b;
  block_init(surface_alloc, 2, b);
  block_append_word(b, static_cast<std::uint16_t>(block_cols));
  block_append_word(b, static_cast<std::uint16_t>(block_rows));
  block_append_word(b, 1);
  block_append_word(b, true_colour ? 1 : 0);
  return b;
}

TBlock set_palette_record(const TPalette6& palette6, std::int32_t count, std::int32_t first) {
  TBlock b;
  block_init(set_palette, 0, b);
  block_append_word(b, static_cast<std::uint16_t>(first));
  block_append_word(b, static_cast<std::uint16_t>(count));
  b.data.reserve(4 + 3 * static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count && i < 256; ++i) {
    b.data.push_back(palette6.red[i]);
    b.data.push_back(palette6.green[i]);
    b.data.push_back(palette6.blue[i]);
  }
  b.length = static_cast<std::uint16_t>(b.data.size());
  return b;
}

TMovieChunks::TMovieChunks(const TMovieChunksContext& context)
    : ctx_(context),
      block_cols_(context.movie.padded_width / 8),
      block_rows_(context.movie.padded_height / 8) {}

void TMovieChunks::write_video_setup(TMveFile& file) {
  TBlock chunk;
  block_init(video_setup, 0, chunk);
  block_append_block(chunk, video_mode_record());
  block_append_block(chunk, surface_alloc_record(block_cols_, block_rows_, ctx_.settings.hicolor));
  // Without per-frame palettes the movie's one palette is set here, all 256
  // entries (those past palette_colours are 0); a 16-bit movie has none.
  if (!ctx_.decisions.per_frame_palette && !ctx_.settings.hicolor) block_append_block(chunk, palette_record());
  block_append_block(chunk, encoder_id_record());
  block_append_block(chunk, end_of_chunk_record());
  file.block_write(chunk);
  if (ctx_.settings.compat && !ctx_.audio) {
    // A player that reads the two set-up chunks of a movie with sound before
    // its first frame would take a silent movie's first frame for the second
    // one. An audio_setup chunk without audio_alloc gives it that chunk and
    // tells every other player only that there is no sound.
    TBlock sound_setup;
    block_init(audio_setup, 0, sound_setup);
    block_append_block(sound_setup, end_of_chunk_record());
    file.block_write(sound_setup);
  }
}

// The movie's one palette, or a frame's own: all 256 entries (those past
// palette_colours are 0), a frame's palette_colours; -compat: entries from 1,
// 254 for the movie's palette.
TBlock TMovieChunks::palette_record() const {
  const bool per_frame = ctx_.decisions.per_frame_palette;
  if (!ctx_.settings.compat) return set_palette_record(ctx_.palette6, per_frame ? ctx_.palette6.palette_colours : 256);
  const std::int32_t count = per_frame ? std::min(ctx_.palette6.palette_colours, compat_palette_colours)
                                       : compat_palette_colours;
  return set_palette_record(ctx_.palette6, count, compat_first_entry);
}

void TMovieChunks::write_frame_chunk(TMveFile& file, const TBytes& map, const TBytes& data, bool first_piece,
                                     bool last_piece) {
  TFrameCounters& counters = ctx_.counters;
  const bool per_frame_palette = ctx_.decisions.per_frame_palette;
  counters.video_bytes += static_cast<std::int32_t>(data.size());

  TBlock video;
  block_init(video_data, 3, video);
  block_append_word(video, static_cast<std::uint16_t>(counters.frame_number));
  block_append_word(video, static_cast<std::uint16_t>(counters.frame_number - 1));
  block_append_dword(video, 0);
  block_append_word(video, static_cast<std::uint16_t>(block_cols_));
  block_append_word(video, static_cast<std::uint16_t>(block_rows_));
  block_append_word(video, first_piece ? 1 : 0);
  block_append(video, data);

  TBlock chunk;
  block_init(video_frame, 0, chunk);
  if (counters.first_frame_pending) block_append_block(chunk, set_delay_record(ctx_.movie.frames_per_second));
  if (last_piece && per_frame_palette) block_append_block(chunk, palette_record());
  block_append_block(chunk, record(decoding_map, 0, map));
  if (last_piece && ctx_.audio) ctx_.audio->add_chunk_audio(chunk);
  block_append_block(chunk, video);
  if (last_piece) {
    block_append_block(chunk, audio_start_record());
    const bool shows_palette = (counters.frame_number == 1 || per_frame_palette) && !ctx_.settings.hicolor;
    block_append_block(chunk, ctx_.settings.compat ? compat_show_frame_record(shows_palette)
                                                   : show_frame_record(shows_palette));
  }
  block_append_block(chunk, end_of_chunk_record());
  file.block_write(chunk);
  counters.first_frame_pending = false;
}

// Old method only: the block data has passed split_threshold after block bx.
// The piece so far goes out with code 1 for every block not yet sent; the next
// piece starts with code 1 for every block already sent, so each block is
// drawn by exactly one piece and left alone by the others.
void TMovieChunks::split_frame(TMveFile& file, std::uint8_t& pending, std::int32_t bx, std::int32_t blocks_done,
                               TBytes& map, TBytes& data, TBytes& displacements, bool& first_piece) {
  const std::size_t map_bytes = static_cast<std::size_t>(block_cols_) * block_rows_ / 2;
  if (bx % 2 == 0) put_map_code(pending, bx + 1, 1, map);
  while (map.size() < map_bytes) map.push_back(0x11);
  write_piece(file, map, data, displacements, first_piece, false);
  first_piece = false;
  map.clear();
  data.clear();
  displacements.clear();
  map.assign(static_cast<std::size_t>(blocks_done / 2), 0x11);
  pending = (bx % 2 == 0) ? 1 : 0;
}

void TMovieChunks::write_piece(TMveFile& file, const TBytes& map, const TBytes& data, const TBytes& displacements,
                               bool first_piece, bool last_piece) {
  if (ctx_.settings.hicolor)
    write_frame_chunk(file, map, hicolor_block_data(data, displacements), first_piece, last_piece);
  else
    write_frame_chunk(file, map, data, first_piece, last_piece);
}

// A piece may hold at most split_threshold bytes of block data plus one raw
// block. The last piece also carries the frame's palette and sound; when those
// are so large that such a piece would not fit in a chunk's 16-bit length, the
// pieces are made smaller instead, so that no chunk is ever refused. With
// ordinary sound the limit is split_threshold itself.
std::size_t TMovieChunks::split_limit() const {
  const std::size_t map_bytes = static_cast<std::size_t>(block_cols_) * block_rows_ / 2;
  std::size_t overhead = 4;                          // the chunk's own end_of_chunk
  overhead += 10;                                    // set_delay (first frame)
  if (ctx_.decisions.per_frame_palette) overhead += 4 + 4 + 3 * 256;
  overhead += 4 + map_bytes;                         // decoding_map
  if (ctx_.audio) overhead += static_cast<std::size_t>(std::max(ctx_.audio->chunk_audio_bytes(), 0));
  overhead += 4 + 14;                                // video_data header
  if (ctx_.settings.hicolor) overhead += 2;          // the displacement stream's offset
  overhead += 4 + 10;                                // audio_start, show_frame
  const std::size_t largest_block = ctx_.settings.hicolor ? 128 : 64;
  if (overhead + largest_block >= max_block_payload) return 0;  // every block its own piece
  const std::size_t room = max_block_payload - overhead - largest_block;
  return std::min(room, static_cast<std::size_t>(split_threshold));
}

namespace {

// A coded frame the grid's map and block data can be made from: one code of
// 0..15 per block, payload ends in order, the last at the end of the payloads.
void check_coded_frame(const TCodedFrame& frame, std::int32_t blocks) {
  if (frame.block_count() != blocks || frame.payload_ends.size() != frame.codes.size())
    throw std::invalid_argument("write_frame: a coded frame of " + std::to_string(frame.block_count()) +
                                " blocks for a grid of " + std::to_string(blocks));
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < frame.codes.size(); ++k) {
    if (frame.codes[k] > 0xF) throw std::invalid_argument("write_frame: block code " + std::to_string(frame.codes[k]));
    if (frame.payload_ends[k] < start)
      throw std::invalid_argument("write_frame: the payload of block " + std::to_string(k) + " ends before it starts");
    start = frame.payload_ends[k];
  }
  if (start != frame.payloads.size())
    throw std::invalid_argument("write_frame: the payload ends do not match the payloads");
}

}  // namespace

void TMovieChunks::write_frame(TMveFile& file, const TCodedFrame& coded) {
  const std::int32_t blocks = block_cols_ * block_rows_;
  check_coded_frame(coded, blocks);
  // -compat: the coder's colours 0..253 go to entries 1..254 (a 16-bit
  // movie's colours are no palette entries).
  const bool moves_colours = ctx_.settings.compat && !ctx_.settings.hicolor;
  TCodedFrame moved;
  if (moves_colours) {
    moved = coded;
    std::uint32_t start = 0;
    for (std::size_t k = 0; k < moved.codes.size(); ++k) {
      offset_block_colours(moved.codes[k], moved.payloads.data() + start, moved.payload_ends[k] - start,
                           compat_first_entry);
      start = moved.payload_ends[k];
    }
  }
  const TCodedFrame& frame = moves_colours ? moved : coded;
  // Only old-method frames are split; the default method's rate control
  // keeps its frames within one chunk.
  const bool splits = ctx_.settings.old_method;
  bool first_piece = true;
  TBytes map;
  TBytes data;
  TBytes displacements;  // 16-bit movies: the displacement bytes of the piece
  const bool hicolor = ctx_.settings.hicolor;
  map.reserve(static_cast<std::size_t>(blocks) / 2);
  data.reserve(splits ? split_threshold + 64 : frame.payloads.size());
  const std::size_t split_at = splits ? split_limit() : 0;
  std::int32_t k = 0;
  std::uint32_t payload_start = 0;
  for (std::int32_t by = 0; by < block_rows_; ++by) {
    std::uint8_t pending = 0;
    for (std::int32_t bx = 0; bx < block_cols_; ++bx, ++k) {
      const std::uint32_t payload_end = frame.payload_ends[static_cast<std::size_t>(k)];
      const std::uint8_t code = frame.codes[static_cast<std::size_t>(k)];
      TBytes& into = hicolor && is_displacement_code(code) ? displacements : data;
      into.insert(into.end(), frame.payloads.begin() + payload_start, frame.payloads.begin() + payload_end);
      payload_start = payload_end;
      put_map_code(pending, bx, code, map);
      if (splits && data.size() + displacements.size() > split_at)
        split_frame(file, pending, bx, k + 1, map, data, displacements, first_piece);
    }
  }
  write_piece(file, map, data, displacements, first_piece, true);
  if (!first_piece) ctx_.counters.frames_split += 1;
}
