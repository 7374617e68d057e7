// The encoder delay and padding an MP3 file states about itself. An encoder
// puts a frame of silence ahead of the sound and pads the last frame out, and
// a decoder adds a delay of its own (529 samples for layer III); the LAME tag
// in the file's first frame (the "Info" or "Xing" header) says how much, so a
// reader that drops it gives the sound exactly where the source had it, as
// FFmpeg's MP3 reader does. A decoder that keeps it plays the sound late.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TMp3Padding {
  std::int64_t leading = 0;  // decoded samples before the sound: encoder delay + decoder delay
  std::int64_t length = -1;  // samples of sound after them; -1 where the tag gives no frame count
  std::uint32_t sample_rate = 0;
};

// The padding the head of an MP3 file (its first bytes, ID3v2 tag included)
// states; nothing where it is no layer III file or has no LAME tag.
std::optional<TMp3Padding> mp3_padding_of(const std::vector<std::uint8_t>& head);

// The same from a file's first 64 KiB.
std::optional<TMp3Padding> read_mp3_padding(const std::string& path);
