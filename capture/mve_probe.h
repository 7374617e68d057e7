// The MVE probe: reads the head of the movie the host is about to play, for its
// frame timer (the AVI frame rate) and its colour mode (logged only). It looks
// at raw bytes at fixed places and by a pattern search; it never walks chunks,
// and never reads past the bytes it loaded, whatever the file holds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "avi_output.h"
#include "general.h"

namespace morvix {

constexpr std::size_t kMovieHeadLimit = 164999;
constexpr std::size_t kSetDelayPatternSize = 22;

enum class TColourMode { hicolor, eight_bit, eight_bit_nonstandard, unknown };

// What the first chunk's length (or a set_palette header at offset 52) says.
TColourMode colour_mode_of(std::span<const std::uint8_t> head);

// First position of the frame-timer pattern: end_of_chunk, a video_frame
// chunk, a 6-byte set_delay of 8 ticks, then a decoding_map header.
std::optional<std::size_t> find_set_delay(std::span<const std::uint8_t> head);

// The frame delay (tick length x 8) of the timer found by find_set_delay; none
// for a tick length of 0 or a delay that cannot be a stream scale.
std::optional<std::uint32_t> frame_delay_of(std::span<const std::uint8_t> head);

// "%5.2f" of 1000000 / delay, with a point whatever the host's locale.
std::string frames_per_second_text(std::uint64_t delay);

class TMovieProbe {
 public:
  bool load_movie_head(const std::string& name, TCaptureLog& log);
  void detect_colour_mode(const std::string& name, TCaptureLog& log);
  // True when the frame timer was found; sets the frame delay unless "-30" forced it.
  bool detect_frame_rate(const std::string& name, bool forced_30fps, TCaptureLog& log, TAviOutput& avi);
  void release() { movie_head_.clear(); movie_head_.shrink_to_fit(); }
  const std::vector<std::uint8_t>& movie_head() const { return movie_head_; }

 private:
  std::vector<std::uint8_t> movie_head_;
};

}  // namespace morvix
