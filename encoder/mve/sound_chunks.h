// The sound opcodes of every chunk: audio_setup with audio_alloc, the
// audio_preload chunks that put about a second of sound ahead of the pictures,
// and the audio_samples/audio_silence pair of each video_frame chunk.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "coders/coder_interfaces.h"
#include "mve/mve_writer.h"
#include "driver/run_state.h"

// Raised by TSoundChunks when a chunk's sound cannot be carried by the 16-bit
// size fields of the sound opcodes (a high sample rate at a very low frame
// rate). The driver reports it and converts without sound.
class TSoundTooLarge : public std::runtime_error {
 public:
  explicit TSoundTooLarge(std::int32_t chunk_bytes);
};

class TSoundChunks : public TChunkAudio {
 public:
  // sound and format come from the sound source, movie from the video source
  // (fps_rounded is N, the chunks of one group). All three must outlive this
  // object. With format.has_sound false every operation does nothing.
  // Throws TSoundTooLarge when the chunk sizes do not fit the opcodes.
  // compat (-compat): the sound every player plays alike: DPCM steps without
  // the 16-bit wrap, silence of 8-bit sound sent as samples, and at most
  // compat_preload_chunks audio_preload chunks.
  TSoundChunks(TSoundReader& sound, const TSoundFormat& format, const TMovieInfo& movie, bool compat = false);

  // The most audio_preload chunks of a -compat movie: a player's ring of 64
  // sound buffers overruns past this many queued before the first frame.
  static constexpr std::int32_t compat_preload_chunks = 62;

  // Writes the audio_setup chunk, then preload_chunks() audio_preload chunks.
  // Call once, after the video_setup chunk and before any frame.
  void write_sound_setup(TMveFile& file);
  // The two parts of write_sound_setup.
  void write_audio_setup(TMveFile& file) const;
  void write_audio_preload(TMveFile& file);

  // Per chunk: prepare, (rate control reads the size), add.
  void prepare_chunk_audio() override;
  std::int32_t chunk_audio_bytes() const override;
  void add_chunk_audio(TBlock& chunk) override;

  // Sequence number of the next chunk's sound, from 0 over preload and frame
  // chunks alike.
  std::int32_t audio_chunk_number() const { return audio_chunk_number_; }

  // PCM bytes that chunk number n asks of the sound source: group_first_bytes
  // when n is divisible by N, chunk_sound_bytes otherwise.
  std::int32_t chunk_pcm_bytes(std::int32_t n) const;

  // N - 1 (none when N < 2), with compat at most compat_preload_chunks.
  std::int32_t preload_chunks() const;

  // The prepared records (for tests and diagnostics).
  const TBlock& samples_record() const { return samples_; }
  const TBlock& silence_record() const { return silence_; }

 private:
  TSoundReader& sound_;
  const TSoundFormat& format_;
  std::int32_t group_chunks_;  // N, at least 1
  bool compat_;
  std::int32_t audio_chunk_number_ = 0;
  TBytes chunk_buffer_;
  TBlock samples_;
  TBlock silence_;
};
