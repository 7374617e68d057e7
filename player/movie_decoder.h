// The decoding stage of the player: every opcode of a movie turned into the
// state a player shows (picture, palette) and the events it acts on (picture
// size, timer, sound format and samples, audio start, show frame).  It has no
// output of its own, so it can run alone over any bytes (tests, fuzzing).
#pragma once

#include <cstdint>
#include <vector>

#include "audio_decoder.h"
#include "mve_reader.h"
#include "video_decoder16.h"
#include "video_decoder8.h"

namespace mve {

class TMovieEvents {
 public:
  virtual ~TMovieEvents() = default;
  virtual void on_picture_size(int /*width*/, int /*height*/) {}
  virtual void on_frame_time(std::uint64_t /*microseconds*/) {}
  virtual void on_sound_format(const TSoundFormat& /*format*/) {}
  virtual void on_sound(const std::uint8_t* /*pcm*/, std::size_t /*bytes*/) {}
  virtual void on_audio_start() {}
  virtual void on_show_frame() {}
};

class TMovieDecoder {
 public:
  // Longest frame time accepted from set_delay: a movie asking for more is
  // taken as broken rather than waited for.
  static constexpr std::uint64_t kMaxFrameTime = 10000000;

  explicit TMovieDecoder(TMovieEvents& events) : events_(events) {}
  // Acts on one opcode; throws TMveError for a broken one (the message names
  // the problem; the caller adds where it is).
  void handle(const TOpcode& op);
  bool ended() const { return ended_; }
  const TVideoDecoder8& video() const { return video_; }
  // A movie whose surface_alloc asks for true colour is drawn by video16()
  // instead of video(), and has no palette.
  bool true_colour() const { return true_colour_; }
  const TVideoDecoder16& video16() const { return video16_; }
  const std::uint8_t* palette_rgb() const { return palette_rgb_; }
  bool has_sound() const { return has_sound_; }
  const TSoundFormat& sound_format() const { return sound_format_; }

 private:
  void apply_palette(const TOpcode& op);
  void apply_packed_palette(const TOpcode& op);

  TMovieEvents& events_;
  TVideoDecoder8 video_;
  TVideoDecoder16 video16_;
  bool true_colour_ = false;
  TSoundFormat sound_format_{};
  bool has_sound_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> pcm_;
  std::uint8_t palette_rgb_[768] = {};
};

// Decodes a whole movie held in memory, chunk by chunk, until its end of
// stream; throws TMveError for a broken or truncated one.
void decode_movie(const std::uint8_t* bytes, std::size_t size, TMovieEvents& events);

// Adds "(opcode 0xNN at file offset N)" to an error raised for an opcode.
[[noreturn]] void rethrow_with_place(const TMveError& e, const TOpcode& op);

}  // namespace mve
