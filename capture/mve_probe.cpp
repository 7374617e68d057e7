/*
 * Loads the start of a movie file into one buffer and reads the colour mode and frame delay out of
 * it, logging each outcome. The free functions are pure byte inspection over a span, while
 * TMovieProbe owns the buffer and does the file access and logging. Both detect methods load the
 * head on demand, so they can run in either order and share a single read. A failed load leaves
 * the buffer empty, which the inspection functions treat as nothing found.
 */
#include "mve_probe.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>

namespace morvix {

namespace {

// -1 stands for a wildcard byte.
constexpr int kSetDelayPattern[kSetDelayPatternSize] = {
    0x00, 0x00, 0x01, 0x00,  // end_of_chunk of the chunk before
    -1,   -1,                // length of the next chunk
    0x03, 0x00,              // chunk kind 3, video_frame
    0x06, 0x00, 0x02, 0x00,  // opcode: length 6, set_delay, version 0
    -1,   -1,   -1,   -1,    // tick length in microseconds
    0x08, 0x00,              // 8 ticks per frame
    -1,   -1,                // length of the next opcode
    0x0F, 0x00,              // decoding_map, version 0
};

// Microseconds per frame, about 14.99, 29.98 and 30.00 frames per second. A delay outside this
// list is still used; only its log text differs.
constexpr std::uint32_t kStandardDelays[] = {66728, 33360, 33328};

// A position past the end counts as a mismatch, so short or empty heads need no check of their
// own.
bool byte_is(std::span<const std::uint8_t> head, std::size_t at, std::uint8_t value) {
  return at < head.size() && head[at] == value;
}

}  // namespace

TColourMode colour_mode_of(std::span<const std::uint8_t> head) {
  if (byte_is(head, 26, 0x22) && byte_is(head, 27, 0x00)) return TColourMode::hicolor;
  if (byte_is(head, 26, 0x24) && byte_is(head, 27, 0x03)) return TColourMode::eight_bit;
  if (byte_is(head, 54, 0x0C) && byte_is(head, 55, 0x00)) return TColourMode::eight_bit_nonstandard;
  return TColourMode::unknown;
}

// The bound adds the pattern size to p instead of subtracting it from the head size, which is
// unsigned and could wrap.
std::optional<std::size_t> find_set_delay(std::span<const std::uint8_t> head) {
  if (head.size() < kSetDelayPatternSize) return std::nullopt;
  for (std::size_t p = 0; p + kSetDelayPatternSize <= head.size(); ++p) {
    bool match = true;
    for (std::size_t i = 0; i < kSetDelayPatternSize && match; ++i)
      match = kSetDelayPattern[i] < 0 || head[p + i] == kSetDelayPattern[i];
    if (match) return p;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> frame_delay_of(std::span<const std::uint8_t> head) {
  const std::optional<std::size_t> p = find_set_delay(head);
  if (!p) return std::nullopt;
  // The tick length starts 12 bytes into the pattern (4 + 2 + 2 + 4), and a match guarantees all
  // 22 bytes are present.
  const std::uint8_t* tick = &head[*p + 12];
  // Little-endian, widened to 64 bits so the product cannot wrap before the range check: bytes 4A
  // 10 00 00 give 4170, and 8 x 4170 = 33360.
  const std::uint64_t delay = 8 * (std::uint64_t{tick[0]} | std::uint64_t{tick[1]} << 8 |
                                   std::uint64_t{tick[2]} << 16 | std::uint64_t{tick[3]} << 24);
  // A tick length of 0 gives no frame rate, and a delay past 32 bits cannot be
  // a stream scale: both count as not found, so the default delay stays.
  if (delay == 0 || delay > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(delay);
}

std::string frames_per_second_text(std::uint64_t delay) {
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, 1000000.0 / static_cast<double>(delay), std::chars_format::fixed, 2);
  std::string text(digits, result.ptr);
  // Pads to five characters: a delay of 125000 gives "8.00", which becomes " 8.00".
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

bool TMovieProbe::load_movie_head(const std::string& name, TCaptureLog& log) {
  // Once a head is held, the name is ignored until release() empties the buffer.
  if (!movie_head_.empty()) return true;
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0) {
    log.line("failed (file does not exist)");
    return false;
  }
  std::vector<std::uint8_t> bytes(kMovieHeadLimit);
  std::size_t got = 0;
  if (std::FILE* file = std::fopen(name.c_str(), "rb")) {
    got = std::fread(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  // Covers both a failed open and an empty file.
  if (got == 0) {
    log.line("failed (file cannot be read)");
    return false;
  }
  bytes.resize(got);
  movie_head_ = std::move(bytes);
  return true;
}

void TMovieProbe::detect_colour_mode(const std::string& name, TCaptureLog& log) {
  log.piece("\tcolor autodetection: ");
  // The result can be ignored: after a failed load the empty head classifies as unknown.
  load_movie_head(name, log);
  switch (colour_mode_of(movie_head_)) {
    case TColourMode::hicolor:
      log.line("hicolor");
      break;
    case TColourMode::eight_bit:
      log.line("8bit");
      break;
    case TColourMode::eight_bit_nonstandard:
      log.line("8bit (nonstandard encoding)");
      break;
    case TColourMode::unknown:
      log.line("failed (cannot locate/recognize 'surface_alloc' chunk)");
      break;
  }
}

bool TMovieProbe::detect_frame_rate(const std::string& name, bool forced_30fps, TCaptureLog& log,
                                    TAviOutput& avi) {
  load_movie_head(name, log);
  const std::optional<std::uint32_t> found = frame_delay_of(movie_head_);
  if (!found) {
    log.line("failed (cannot locate/recognize 'set_delay' chunk)");
    return false;
  }
  const std::uint32_t delay = *found;
  std::string text = frames_per_second_text(delay) + " frames per second";
  bool standard = false;
  for (std::uint32_t d : kStandardDelays) standard = standard || d == delay;
  if (!standard) text += " (nonstandard framerate)";
  log.line(text);
  if (forced_30fps)
    log.line("Using forced value of 30,00 fps");
  else
    avi.set_frame_delay(delay);
  return true;
}

}  // namespace morvix
