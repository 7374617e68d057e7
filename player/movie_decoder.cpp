/*
 * Turns each opcode into a change of decoder state or a call on the event receiver. decode_movie
 * drives handle() over a movie in memory, the player does so chunk by chunk from a file, and both
 * add the opcode's place to an error. Events run inside handle(), so the receiver sees picture and
 * palette as the opcodes so far have left them. A surface_alloc has to come before the first
 * show_frame; it also chooses which video decoder gets the maps and data that follow.
 */
#include "movie_decoder.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace mve {
namespace {

// A 6-bit palette component widened to 8 bits, the top bits repeated below.
std::uint8_t widen6(std::uint8_t v) {
  // The two high bits are dropped, so any byte is accepted. 63 gives 252 | 3 = 255 and 32 gives
  // 128 | 2 = 130: full brightness reaches 255, not 252.
  v &= 0x3F;
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

}  // namespace

void TMovieDecoder::handle(const TOpcode& op) {
  TByteReader r(op.data, op.length, "opcode payload");
  switch (op.type) {
    case end_of_stream:
      ended_ = true;
      break;
    case set_delay: {
      const std::uint32_t tick_us = r.u32();
      const std::uint16_t ticks = r.u16();
      // Widened before multiplying, since 32 by 16 bits can need 48.
      const std::uint64_t us = static_cast<std::uint64_t>(tick_us) * ticks;
      if (us == 0 || us > kMaxFrameTime)
        throw TMveError("set_delay gives an impossible frame time of " + std::to_string(us) + " microseconds");
      events_.on_frame_time(us);
      break;
    }
    case audio_alloc:
      if (has_sound_) break;  // the sound keeps its first format
      sound_format_ = parse_audio_alloc(op.version, op.data, op.length);
      has_sound_ = true;
      events_.on_sound_format(sound_format_);
      break;
    case audio_start:
      if (has_sound_) events_.on_audio_start();
      break;
    case surface_alloc: {
      const int cols = r.u16();
      const int rows = r.u16();
      bool true_colour = false;
      // The first extra word is read only to step over it. A lower version or a shorter payload
      // means an 8-bit picture.
      if (op.version >= 2 && op.length >= 8) {
        r.u16();
        true_colour = r.u16() != 0;
      }
      // One flag routes all later maps and data, so it may change only while neither decoder has a
      // picture.
      if ((video_.allocated() || video16_.allocated()) && true_colour != true_colour_)
        throw TMveError("surface_alloc changes the picture depth of the movie");
      true_colour_ = true_colour;
      if (true_colour_) {
        video16_.allocate(cols, rows);
        events_.on_picture_size(video16_.width(), video16_.height());
      } else {
        video_.allocate(cols, rows);
        events_.on_picture_size(video_.width(), video_.height());
      }
      break;
    }
    case show_frame:
      if (!video_.allocated() && !video16_.allocated()) throw TMveError("show_frame before the picture size (surface_alloc)");
      events_.on_show_frame();
      break;
    case audio_samples:
    case audio_silence: {
      if (!has_sound_) break;  // sound without audio_alloc has no format to play in
      // The buffer is reused by the next sound opcode, so a receiver has to copy the samples it
      // wants to keep.
      pcm_.clear();
      if (op.type == audio_samples) decode_audio_samples(sound_format_, op.data, op.length, pcm_);
      else decode_audio_silence(sound_format_, op.data, op.length, pcm_);
      if (!pcm_.empty()) events_.on_sound(pcm_.data(), pcm_.size());
      break;
    }
    case set_palette:
      apply_palette(op);
      break;
    case set_palette_packed:
      apply_packed_palette(op);
      break;
    case decoding_map:
      if (true_colour_) video16_.set_map(op.data, op.length);
      else video_.set_map(op.data, op.length);
      break;
    case video_data:
      if (true_colour_) video16_.decode(op.data, op.length);
      else video_.decode(op.data, op.length);
      break;
    default:  // video_mode and the opcodes a player has no use for
      break;
  }
}

void TMovieDecoder::apply_palette(const TOpcode& op) {
  TByteReader r(op.data, op.length, "set_palette");
  const unsigned first = r.u16();
  const unsigned count = r.u16();
  // Two 16-bit values cannot wrap the sum: 250 + 6 passes, 250 + 7 throws. This test and the
  // length check in bytes() both come before the loop, so a rejected opcode changes no entry.
  if (first + count > 256)
    throw TMveError("set_palette for entries " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                    " of a 256-entry palette");
  const std::uint8_t* rgb = r.bytes(3 * count);
  for (unsigned i = 0; i < 3 * count; ++i) palette_rgb_[3 * first + i] = widen6(rgb[i]);
}

// 32 groups of 8 entries: a mask byte per group, then red, green, blue for
// each entry whose bit is set.
void TMovieDecoder::apply_packed_palette(const TOpcode& op) {
  TByteReader r(op.data, op.length, "set_palette_packed");
  for (int group = 0; group < 32; ++group) {
    const std::uint8_t mask = r.u8();
    for (int bit = 0; bit < 8; ++bit) {
      if (!(mask & (1 << bit))) continue;
      const std::uint8_t* rgb = r.bytes(3);
      // Bit 3 of group 2 is entry 19, at bytes 57 to 59. Entries with a clear bit keep their
      // colour. If the payload runs out, the entries already read stay changed.
      for (int k = 0; k < 3; ++k) palette_rgb_[3 * (group * 8 + bit) + k] = widen6(rgb[k]);
    }
  }
}

void rethrow_with_place(const TMveError& e, const TOpcode& op) {
  char where[64];
  // The longest text, with a 20-character offset and the NUL, takes 51 bytes.
  std::snprintf(where, sizeof(where), " (opcode 0x%02X at file offset %ld)", op.type, op.offset);
  throw TMveError(e.what() + std::string(where));
}

void decode_movie(const std::uint8_t* bytes, std::size_t size, TMovieEvents& events) {
  TMovieDecoder decoder(events);
  for (const TChunk& chunk : split_chunks(bytes, size)) {
    // Skipped before split_opcodes, so its payload need not consist of opcode records.
    if (chunk.kind > file_end) continue;
    for (const TOpcode& op : split_opcodes(chunk)) {
      try {
        decoder.handle(op);
      } catch (const TMveError& e) {
        rethrow_with_place(e, op);
      }
      // The only way to return normally; whatever follows the end of stream is ignored.
      if (decoder.ended()) return;
    }
  }
  throw TMveError("the movie ends without its end of stream (the file may be truncated)");
}

}  // namespace mve
