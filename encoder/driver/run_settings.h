// The run settings of one conversion, filled once from the command line.
#pragma once

#include <cstdint>
#include <string>

// The most threads -threads gives: more than pass 2 can use on the largest
// picture (4800 blocks in batches of 16) only costs memory.
constexpr std::int32_t max_threads = 256;

enum class TLimitKind : std::uint8_t { rate = 0, size = 1 };

struct TRunSettings {
  std::string input_name;
  std::string sound_name;
  std::string output_name;
  std::string palette_name;
  bool sound_named = false;  // -w: the sound file was named, so it must exist and hold sound
  bool per_frame_palette = false;
  bool no_sound = false;
  bool preview = false;
  bool use_directshow = false;
  bool test_only = false;
  bool old_method = false;
  TLimitKind limit_kind = TLimitKind::rate;
  std::int32_t rate_limit = 300 * 1024;  // bytes per second
  std::int32_t size_limit = 0;           // bytes
  std::int32_t start_frame = -1;         // -1: not given
  std::int32_t end_frame = -1;
  std::int32_t frame_count = -1;
  bool high_quality = false;
  bool act_palettes = false;
  bool wait_at_end = false;
  bool dither = false;
  bool fit_picture = false;  // -fit: a movie larger than the picture limit is scaled down to fit
  bool refine_palette = false;  // -refine: refined palette, exact mapping
  bool hicolor = false;  // -hicolor: a 16-bit movie of 15-bit colours, no palette
  std::int32_t threads = 0;  // pass 2 worker threads; 0: one per core
  // -compat: a movie that the strictest game players show and play as the
  // format defines it (palette entries 1..254 only, no copy across a picture
  // edge, no DPCM step that needs the 16-bit wrap, 8-bit silence as sound, at
  // most 62 preload chunks, a second set-up chunk before a silent movie's first frame).
  bool compat = false;
  std::int32_t sound_rate = 0;      // -ar: the sound's sample rate in Hz; 0: the track's own
  std::int32_t sound_channels = 0;  // -ac: 1 or 2 channels; 0: the track's own (at most 2)
  double frame_rate = 0.0;  // -r: the movie's frames per second (frames dropped or repeated); 0: the stream's own
};
