// The sound of an MVE movie: the format set by audio_alloc, and the decoding
// of audio_samples (8-bit PCM as stored, 16-bit PCM as stored, or 16-bit DPCM)
// and audio_silence records for sound stream 0.
#pragma once

#include <cstdint>
#include <vector>

namespace mve {

struct TSoundFormat {
  int channels = 1;
  int bits = 8;  // 8: unsigned samples; 16: signed little-endian samples
  int rate = 22050;
  bool compressed = false;      // 16-bit DPCM
  std::uint32_t buffer_bytes = 0;  // the size the movie asks for its sound buffer
  int block_align() const { return channels * bits / 8; }
};

// Parses an audio_alloc payload (version 0: 16-bit buffer size; version 1 and
// later: 32-bit, and the compression flag).  Throws TMveError when too short or
// the rate is 0.
TSoundFormat parse_audio_alloc(std::uint8_t version, const std::uint8_t* payload, std::size_t size);

// The change in the predictor for each DPCM code byte (signed 16-bit values).
extern const std::int16_t kDpcmDeltas[256];

// Appends to `pcm` the sound of an audio_samples payload when its stream mask
// includes stream 0; returns false (nothing appended) otherwise.  Throws when
// the payload is shorter than its decoded size requires.
bool decode_audio_samples(const TSoundFormat& format, const std::uint8_t* payload, std::size_t size,
                          std::vector<std::uint8_t>& pcm);

// Appends the silence of an audio_silence payload when its mask includes stream 0.
bool decode_audio_silence(const TSoundFormat& format, const std::uint8_t* payload, std::size_t size,
                          std::vector<std::uint8_t>& pcm);

}  // namespace mve
