/*
 * Reads the sound source in chunk-sized pieces and packs them into numbered sound records.
 * write_sound_setup describes the format and queues the preload chunks; after that each frame
 * chunk calls prepare_chunk_audio, which fills samples_ and silence_, and then add_chunk_audio,
 * which copies them into the chunk. Preload and frame chunks share one running number that selects
 * the PCM size and stamps the records, so each prepare needs exactly one add after it.
 */
#include "mve/sound_chunks.h"

#include <algorithm>
#include <string>

#include "mve/dpcm.h"

namespace {

// Fixed first bytes of the audio_alloc payload.
constexpr std::uint8_t audio_alloc_magic[2] = {0x54, 0xE9};
constexpr std::uint16_t flag_stereo = 0x0001;
// Set as one value because prepare_chunk_audio compresses 16-bit sound in either mode, while 8-bit
// sound goes out as it is.
constexpr std::uint16_t flag_16bit_compressed = 0x0006;

// Stream masks of the sound opcodes: stream 0 carries the sound, every other
// stream is told to be silent.
constexpr std::uint16_t mask_stream0 = 0x0001;
constexpr std::uint16_t mask_others = 0xFFFE;
constexpr std::uint16_t mask_all = 0xFFFF;

constexpr std::int32_t opcode_header_bytes = 4;

}  // namespace

TSoundTooLarge::TSoundTooLarge(std::int32_t chunk_bytes)
    : std::runtime_error("The sound of one frame (" + std::to_string(chunk_bytes) +
                         " bytes) exceeds the MVE limit of 65535 bytes; lower the sample rate or raise the frame rate.") {}

TSoundChunks::TSoundChunks(TSoundReader& sound, const TSoundFormat& format, const TMovieInfo& movie, bool compat)
    : sound_(sound), format_(format), group_chunks_(std::max(movie.fps_rounded, 1)), compat_(compat) {
  if (!format_.has_sound) return;
  // Either size can be the larger one. The limit check and the buffer both use the maximum, so
  // every later read fits chunk_buffer_.
  const std::int32_t largest = std::max(format_.chunk_sound_bytes, format_.group_first_bytes);
  if (largest > max_chunk_pcm_bytes(format_.bytes_per_sample)) throw TSoundTooLarge(largest);
  chunk_buffer_.resize(static_cast<std::size_t>(std::max(largest, 0)));
  step_index();  // build the code table now rather than inside the first frame
}

// With 15 chunks in a group, numbers 0, 15, 30 and so on take group_first_bytes. group_chunks_ is
// at least 1, so the division is defined.
std::int32_t TSoundChunks::chunk_pcm_bytes(std::int32_t n) const {
  return n % group_chunks_ == 0 ? format_.group_first_bytes : format_.chunk_sound_bytes;
}

// 15 chunks a group give 14 preload chunks; 75 give 74, or 62 with compat.
std::int32_t TSoundChunks::preload_chunks() const {
  const std::int32_t chunks = group_chunks_ - 1;
  return compat_ ? std::min(chunks, compat_preload_chunks) : chunks;
}

void TSoundChunks::prepare_chunk_audio() {
  if (!format_.has_sound) return;
  const std::int32_t size = std::max(chunk_pcm_bytes(audio_chunk_number_), 0);
  const auto sequence = static_cast<std::uint16_t>(audio_chunk_number_ & 0xFFFF);
  // Emptying samples_ matters beyond reuse: an empty payload is how chunk_audio_bytes and
  // add_chunk_audio know that this chunk has no samples record.
  block_init(audio_samples, 0, samples_);
  block_init(audio_silence, 0, silence_);
  block_append_word(silence_, sequence);

  std::int32_t got = size > 0 ? sound_.read_sound(chunk_buffer_.data(), size) : 0;
  if (got == 0 && compat_ && format_.bytes_per_sample == 1 && size > 0) {
    // Some players fill a silence opcode with zero bytes, the loudest
    // negative value of unsigned 8-bit sound: the silence goes out as samples.
    std::fill_n(chunk_buffer_.begin(), size, std::uint8_t{0x80});
    // A nonzero got sends the filled buffer through the samples branch below.
    got = size;
  }
  if (got != 0) {
    block_append_word(samples_, sequence);
    block_append_word(samples_, mask_stream0);
    if (format_.bytes_per_sample == 2)
      got = compat_ ? compress_audio_unwrapped(chunk_buffer_.data(), got, format_.channels)
                    : compress_audio(chunk_buffer_.data(), got, format_.channels);
    // This field holds the PCM size asked for, not the length of the data that follows, which
    // compression may have changed in got.
    block_append_word(samples_, static_cast<std::uint16_t>(size));
    block_append_bytes(samples_, chunk_buffer_.data(), got);
    // The two masks complement each other, so each of the 16 streams is addressed once per chunk,
    // by samples or by silence.
    block_append_word(silence_, mask_others);
  } else {
    block_append_word(silence_, mask_all);
  }
  block_append_word(silence_, static_cast<std::uint16_t>(size));
}

// Matches what add_chunk_audio will append. For 1000 bytes of 8-bit sound: 6 + 1000 + 4 for the
// samples and 6 + 4 for the silence, 1020 in all; a chunk without samples takes 10.
std::int32_t TSoundChunks::chunk_audio_bytes() const {
  if (!format_.has_sound) return 0;
  const auto samples = samples_.data.empty() ? 0 : static_cast<std::int32_t>(samples_.data.size()) + opcode_header_bytes;
  return samples + static_cast<std::int32_t>(silence_.data.size()) + opcode_header_bytes;
}

void TSoundChunks::add_chunk_audio(TBlock& chunk) {
  if (!format_.has_sound) return;
  if (!samples_.data.empty()) block_append_block(chunk, samples_);
  block_append_block(chunk, silence_);
  // The number moves on here and not in prepare_chunk_audio, so it still belongs to the prepared
  // records until they are in the chunk.
  ++audio_chunk_number_;
}

void TSoundChunks::write_audio_setup(TMveFile& file) const {
  if (!format_.has_sound) return;
  std::uint16_t flags = 0;
  if (format_.channels == 2) flags |= flag_stereo;
  if (format_.bytes_per_sample == 2) flags |= flag_16bit_compressed;

  TBlock alloc;
  block_init(audio_alloc, 1, alloc);
  block_append_bytes(alloc, audio_alloc_magic, 2);
  block_append_word(alloc, flags);
  block_append_word(alloc, static_cast<std::uint16_t>(format_.sample_rate));
  block_append_dword(alloc, static_cast<std::uint32_t>(format_.sound_group_bytes));

  TBlock end;
  block_init(end_of_chunk, 0, end);
  TBlock chunk;
  block_init(audio_setup, 0, chunk);
  block_append_block(chunk, alloc);
  block_append_block(chunk, end);
  file.block_write(chunk);
}

// Takes the first chunks of sound from the source, so with 14 preload chunks (0 to 13) the first
// frame chunk carries number 14.
void TSoundChunks::write_audio_preload(TMveFile& file) {
  if (!format_.has_sound) return;
  TBlock end;
  block_init(end_of_chunk, 0, end);
  for (std::int32_t i = 0; i < preload_chunks(); ++i) {
    TBlock chunk;
    block_init(audio_preload, 0, chunk);
    prepare_chunk_audio();
    add_chunk_audio(chunk);
    block_append_block(chunk, end);
    file.block_write(chunk);
  }
}

void TSoundChunks::write_sound_setup(TMveFile& file) {
  write_audio_setup(file);
  write_audio_preload(file);
}
