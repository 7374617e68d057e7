// Plays one 8- or 16-bit MVE movie: reads its chunks, decodes pictures and sound,
// keeps the movie's timer and hands each shown frame to the screen and the
// sound to DirectSound; optionally writes what it decoded to a dump folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_decoder.h"
#include "movie_decoder.h"
#include "mve_reader.h"
#include "screen.h"
#include "sound_stream.h"
#include "video_decoder8.h"

namespace tovel {

struct TPlayerOptions {
  std::string movie;
  TPresentMode present = TPresentMode::blt;
  bool fast = false;
  bool headless = false;
  bool quiet = false;
  std::string dump_dir;  // empty: no dump
};

// What the player decoded, written as it goes:
//   video.pal8: per shown frame, width*height palette indices (top row first)
//               followed by 768 bytes of palette, 256 x (r, g, b) at 8 bits
//   video.rgb555: instead of video.pal8 for a 16-bit movie: per shown frame,
//               width*height 15-bit colours, two bytes little-endian each, as
//               the movie wrote them (the top bit carries no colour)
//   audio.pcm:  the sound of stream 0 as played: unsigned 8-bit or signed
//               16-bit little-endian samples, channels interleaved
//   info.txt:   "key value" lines: width, height, frames, channels, bits,
//               rate, sound_bytes, bad_vectors, code6_blocks
class TDump {
 public:
  ~TDump();
  // Refuses, before anything is written, a dump file that is the movie
  // `movie` (by its name, a symbolic or a hard link).
  void open(const std::string& dir, const std::string& movie);
  bool active() const { return video_ != nullptr; }
  void frame(const std::uint8_t* indices, std::size_t count, const std::uint8_t* palette_rgb);
  void frame_colours(const std::uint16_t* colours, std::size_t count);
  void sound(const std::uint8_t* pcm, std::size_t bytes);
  void close(const std::vector<std::pair<std::string, long long>>& info);

 private:
  std::string dir_;
  std::FILE* video_ = nullptr;
  std::FILE* audio_ = nullptr;
  std::FILE* colours_ = nullptr;
};

struct TPlayResult {
  long frames_shown = 0;
  long frames_dropped = 0;
  std::uint64_t sound_bytes = 0;
  int stop_signal = 0;  // the signal that stopped the movie before its end, or 0
};

class TMoviePlayer : private mve::TMovieEvents {
 public:
  explicit TMoviePlayer(const TPlayerOptions& options) : options_(options), decoder_(*this) {}
  // Plays the movie to its end; throws mve::TMveError for a broken movie and
  // std::runtime_error for a platform failure.  What was shown before the
  // fault stays shown, counted and dumped.
  TPlayResult play();

 private:
  void on_picture_size(int width, int height) override;
  void on_frame_time(std::uint64_t microseconds) override { frame_us_ = microseconds; }
  // DirectSound that cannot be set up (no device) leaves the movie playing
  // without sound, as a missing device does.
  void on_sound_format(const mve::TSoundFormat& format) override;
  void on_sound(const std::uint8_t* pcm, std::size_t bytes) override;
  void on_audio_start() override {
    sound_.start();
    report_missing_devices();
  }
  void on_show_frame() override;
  // Waits by the library's clock, reading the window's keys meanwhile (a
  // pause stops that clock, so the wait lasts as long as the pause).
  void wait_until(std::uint64_t when_us);
  // The window was closed, Esc or q was pressed in it, or a stop signal
  // came: playing ends as at the movie's end.
  bool stop_requested() const;
  // Says once on standard error that the window or the sound device could not
  // be opened and the movie plays on without it (unless headless or the fast
  // clock was asked for).
  void report_missing_devices();
  void report_missing_sound(const char* why);
  void close_dump();

  TPlayerOptions options_;
  mve::TMovieDecoder decoder_;
  TScreen screen_;
  TSoundStream sound_;
  TDump dump_;
  std::uint64_t frame_us_ = 40000;  // until the movie sets its timer: 25 frames a second
  std::uint64_t start_us_ = 0;
  std::uint64_t dumped_sound_ = 0;
  TPlayResult result_;
  bool display_reported_ = false;
  bool sound_reported_ = false;
};

}  // namespace tovel
