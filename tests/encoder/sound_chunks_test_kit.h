// Test kit for the sound of movies: an in-memory sound source, the values the
// sound source publishes, a writer of small MVE movies (solid-colour frames
// with our sound chunks) and the sound of an MVE file, read with the player's
// reader and decoded on its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/run_state.h"
#include "mve/sound_chunks.h"

namespace sound_chunks_kit {

using Samples = std::vector<std::int16_t>;

// PCM held in memory, served the way the sound source serves it: whole chunks,
// the last one padded with silence, then 0 once the track has ended.
class TMemorySound : public TSoundReader {
 public:
  TMemorySound(std::vector<std::uint8_t> pcm, std::int32_t bytes_per_sample)
      : pcm_(std::move(pcm)), bytes_per_sample_(bytes_per_sample) {}
  std::int32_t read_sound(std::uint8_t* buffer, std::int32_t byte_count) override;
  std::int32_t reads() const { return reads_; }

 private:
  std::vector<std::uint8_t> pcm_;
  std::int32_t bytes_per_sample_;
  std::size_t position_ = 0;
  std::int32_t reads_ = 0;
};

// Little-endian bytes of 16-bit samples, and unsigned 8-bit samples of them.
std::vector<std::uint8_t> pcm16_bytes(const Samples& samples);
std::vector<std::uint8_t> pcm8_bytes(const Samples& samples);

// The published values of a sound source for the given PCM format and frame rate.
TSoundFormat sound_format(std::int32_t rate, std::int32_t channels, std::int32_t bytes_per_sample, double fps);
TMovieInfo movie_info(double fps, std::int32_t frames);

// Writes a 320x240 movie of `frames` solid-colour frames (white where
// flash(frame) is true, black elsewhere, frames counted from 0) with the sound
// of `sound` coded by TSoundChunks, laid out as the converter lays out a movie.
void write_test_movie(const std::string& path, const TSoundFormat& format, TSoundReader& sound,
                      const TMovieInfo& movie, const std::function<bool(int)>& flash);

// The sound of an MVE file read from its own opcodes, decoded twice: with the
// player's 16-bit wrapping addition (what the coder's predictor computes) and
// with an addition clipped to 16 bits (what FFmpeg's decoder does).
struct TMveSound {
  std::int32_t rate = 0;
  std::int32_t channels = 0;
  bool sixteen_bits = false;
  Samples wrapped;  // interleaved
  Samples clipped;
  std::int32_t sample_chunks = 0;   // chunks with audio_samples
  std::int32_t silence_only = 0;    // chunks with only audio_silence (mask 0xFFFF)
  std::vector<std::uint16_t> sequence;  // sequence numbers in file order (audio_silence)
  std::string error;                // empty when the file read cleanly
};
TMveSound read_mve_sound(const std::vector<std::uint8_t>& file);

// Signal-to-noise ratio in dB of `coded` against `source` over their common length.
double snr_db(const Samples& source, const Samples& coded);

// Interleaved 16-bit samples from little-endian bytes.
Samples samples_of(const std::vector<std::uint8_t>& bytes);

// Music-like sound: notes of a few harmonics with a struck envelope, a new
// chord every quarter second, the voices panned apart in stereo.
Samples music(std::int32_t rate, std::int32_t channels, double seconds);

// A PCM WAVE file of the samples (8-bit files get their top bytes, unsigned).
void write_wav(const std::string& path, const Samples& samples, std::int32_t rate, std::int32_t channels,
               std::int32_t bytes_per_sample);

}  // namespace sound_chunks_kit
