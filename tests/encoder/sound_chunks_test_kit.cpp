/*
 * Builds small test movies with synthetic pictures around the real sound chunk writer, then reads
 * their sound back with an independent decoder. Samples become PCM bytes, an in-memory reader
 * hands those to the chunk writer, and the finished file is split into opcodes again. The decoder
 * keeps two results side by side, one with wrapping and one with clipping predictors, so a test
 * can tell which arithmetic another decoder follows. The writer has one read position in the
 * track, so the set-up and preload chunks must be written before the first frame.
 */
#include "sound_chunks_test_kit.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "mve/dpcm.h"
#include "mve_reader.h"
#include "mve/mve_writer.h"

namespace sound_chunks_kit {

// The read that reaches the end is filled up with silence and still reports the full byte_count;
// only the next one returns 0. A track ending inside a chunk thus yields one whole padded chunk
// before the end is seen.
std::int32_t TMemorySound::read_sound(std::uint8_t* buffer, std::int32_t byte_count) {
  ++reads_;
  if (position_ >= pcm_.size()) return 0;
  const std::size_t take = std::min(pcm_.size() - position_, static_cast<std::size_t>(byte_count));
  std::copy_n(pcm_.begin() + static_cast<std::ptrdiff_t>(position_), take, buffer);
  // Unsigned 8-bit PCM has its zero level at 128; a fill of 0 there would be full negative scale.
  std::fill(buffer + take, buffer + byte_count, bytes_per_sample_ == 1 ? 128 : 0);
  position_ += take;
  return byte_count;
}

std::vector<std::uint8_t> pcm16_bytes(const Samples& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size() * 2);
  for (std::int16_t s : samples) {
    out.push_back(static_cast<std::uint8_t>(s & 0xFF));
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(s) >> 8) & 0xFF));
  }
  return out;
}

// Keeps the top byte and shifts it to unsigned: -32768 becomes 0, 0 becomes 128 and 32767 becomes
// 255.
std::vector<std::uint8_t> pcm8_bytes(const Samples& samples) {
  std::vector<std::uint8_t> out;
  out.reserve(samples.size());
  for (std::int16_t s : samples) out.push_back(static_cast<std::uint8_t>((s >> 8) + 128));
  return out;
}

// Expects little-endian 16-bit samples; an odd last byte is dropped.
Samples samples_of(const std::vector<std::uint8_t>& bytes) {
  Samples out(bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  return out;
}

TSoundFormat sound_format(std::int32_t rate, std::int32_t channels, std::int32_t bytes_per_sample, double fps) {
  TSoundFormat f;
  f.has_sound = true;
  f.sample_rate = rate;
  f.channels = channels;
  f.bytes_per_sample = bytes_per_sample;
  const auto n = static_cast<std::int32_t>(std::nearbyint(fps));
  const std::int32_t c = channels * bytes_per_sample;
  // A group is the sound of n frames, rounded once in whole sample frames so that no channel is
  // split. For 22050 Hz, 16-bit stereo at 29.97 fps, n is 30 and the group 22072 sample frames, or
  // 88288 bytes.
  f.sound_group_bytes = static_cast<std::int32_t>(std::nearbyint(n * rate / fps)) * c;
  f.chunk_sound_bytes = (static_cast<std::int32_t>(rate / fps) + 1) * c;
  // Ordinary chunks are rounded up, so the first of each group takes what is left: with 736 sample
  // frames (2944 bytes) in each of 29 chunks, 88288 - 85376 leaves 2912 bytes.
  f.group_first_bytes = f.sound_group_bytes - f.chunk_sound_bytes * (n - 1);
  return f;
}

TMovieInfo movie_info(double fps, std::int32_t frames) {
  TMovieInfo m;
  m.frame_count = frames;
  m.movie_width = m.padded_width = 320;
  m.movie_height = m.padded_height = 240;
  m.frames_per_second = fps;
  // Must round as sound_format does for its group length, or the two would disagree on how many
  // chunks make a group.
  m.fps_rounded = static_cast<std::int32_t>(std::nearbyint(fps));
  return m;
}

namespace {

// Blocks are 8 by 8 pixels, so 40 by 30 covers the 320 by 240 picture of movie_info; the sizes
// must change together.
constexpr int block_cols = 40, block_rows = 30, blocks = block_cols * block_rows;

TBlock opcode(std::uint8_t type, std::uint8_t version) {
  TBlock b;
  block_init(type, version, b);
  return b;
}

void write_video_setup(TMveFile& file) {
  TBlock chunk;
  block_init(video_setup, 0, chunk);
  TBlock mode = opcode(video_mode, 0);
  block_append(mode, {0x80, 0x02, 0xE0, 0x01, 0x01, 0x01});
  block_append_block(chunk, mode);
  TBlock surface = opcode(surface_alloc, 2);
  for (std::uint16_t w : {std::uint16_t{block_cols}, std::uint16_t{block_rows}, std::uint16_t{1}, std::uint16_t{0}})
    block_append_word(surface, w);
  block_append_block(chunk, surface);
  // Palette: 0 black, 1 white, the rest black.
  TBlock palette = opcode(set_palette, 0);
  block_append_word(palette, 0);
  block_append_word(palette, 256);
  TBytes entries(256 * 3, 0);
  entries[3] = entries[4] = entries[5] = 63;
  block_append(palette, entries);
  block_append_block(chunk, palette);
  block_append_block(chunk, opcode(end_of_chunk, 0));
  file.block_write(chunk);
}

// Frame numbers start at 1 here. The caller must have run prepare_chunk_audio for this frame,
// since add_chunk_audio only appends what is already prepared.
void write_frame(TMveFile& file, TSoundChunks& sound, const TMovieInfo& movie, int frame_number, bool white) {
  TBlock chunk;
  block_init(video_frame, 0, chunk);
  if (frame_number == 1) {
    TBlock delay = opcode(set_delay, 0);
    // The delay is stored as a count of 8-microsecond units: 15 fps gives 8333, or 66664
    // microseconds a frame.
    block_append_dword(delay, static_cast<std::uint32_t>(std::nearbyint(125000.0 / movie.frames_per_second)));
    block_append_word(delay, 8);
    block_append_block(chunk, delay);
  }
  TBlock map = opcode(decoding_map, 0);
  // One byte holds the 4-bit codes of two blocks, so 1200 blocks need 600 bytes.
  block_append(map, TBytes(blocks / 2, 0xEE));  // every block one solid colour
  block_append_block(chunk, map);
  sound.add_chunk_audio(chunk);
  TBlock data = opcode(video_data, 3);
  for (std::uint16_t w : {static_cast<std::uint16_t>(frame_number), static_cast<std::uint16_t>(frame_number - 1),
                          std::uint16_t{0}, std::uint16_t{0}, std::uint16_t{block_cols}, std::uint16_t{block_rows},
                          std::uint16_t{1}})
    block_append_word(data, w);
  // A solid block takes a single palette index, hence one byte per block: 1 is the white entry, 0
  // black.
  block_append(data, TBytes(blocks, white ? 1 : 0));
  block_append_block(chunk, data);
  block_append_block(chunk, opcode(audio_start, 0));
  TBlock show = opcode(show_frame, 1);
  block_append(show, {0, 0, 0, static_cast<std::uint8_t>(frame_number == 1 ? 1 : 0), 0, 0});
  block_append_block(chunk, show);
  block_append_block(chunk, opcode(end_of_chunk, 0));
  file.block_write(chunk);
}

}  // namespace

void write_test_movie(const std::string& path, const TSoundFormat& format, TSoundReader& sound,
                      const TMovieInfo& movie, const std::function<bool(int)>& flash) {
  TMveFile file;
  file.create(path);
  file.write_file_header();
  write_video_setup(file);
  TSoundChunks chunks(sound, format, movie);
  chunks.write_sound_setup(file);
  for (int f = 0; f < movie.frame_count; ++f) {
    chunks.prepare_chunk_audio();
    // The flash callback counts frames from 0, while the stream counts them from 1.
    write_frame(file, chunks, movie, f + 1, flash(f));
  }
  file.write_stream_end();
  file.write_file_end();
  file.close();
}

namespace {

// The two ways to bring a sum back to 16 bits: 32760 + 100 wraps to -32676 but clips to 32767.
std::int16_t wrap16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
std::int16_t clip16(std::int32_t v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

// Appends one record to both results. The predictors are local, so each record starts afresh from
// its own seed samples and a difference between wrapping and clipping cannot carry over into the
// next chunk.
void decode_samples(TMveSound& out, const std::uint8_t* data, std::size_t size) {
  if (!out.sixteen_bits) {
    for (std::size_t i = 0; i < size; ++i) {
      const auto s = static_cast<std::int16_t>((data[i] - 128) * 256);
      out.wrapped.push_back(s);
      out.clipped.push_back(s);
    }
    return;
  }
  const auto ch = static_cast<std::size_t>(out.channels);
  if (size < 2 * ch) {
    out.error = "compressed sound shorter than its seed samples";
    return;
  }
  std::int16_t wrapped[2] = {}, clipped[2] = {};
  for (std::size_t c = 0; c < ch; ++c) {
    wrapped[c] = clipped[c] = wrap16(data[2 * c] | data[2 * c + 1] << 8);
    out.wrapped.push_back(wrapped[c]);
    out.clipped.push_back(clipped[c]);
  }
  std::size_t c = 0;
  for (std::size_t i = 2 * ch; i < size; ++i) {
    // Folding the delta first makes no difference to the wrapping sum, but it does to the clipping
    // one: a delta of 40000 would act as -25536 and pull the value down.
    const std::int32_t delta16 = wrap16(delta_table[data[i]]);  // the delta as a 16-bit decoder holds it
    wrapped[c] = wrap16(wrapped[c] + delta16);
    clipped[c] = clip16(clipped[c] + delta16);
    out.wrapped.push_back(wrapped[c]);
    out.clipped.push_back(clipped[c]);
    // Deltas alternate between the channels: with two, c goes 0, 1, 0; with one it stays 0.
    c = ch - 1 - c;
  }
}

}  // namespace

// The audio_alloc opcode has to come before any samples, because its flags decide how they are
// decoded. An error in a record does not end the walk, and a later one replaces its text.
TMveSound read_mve_sound(const std::vector<std::uint8_t>& file) {
  TMveSound out;
  try {
    for (const mve::TChunk& chunk : mve::split_chunks(file.data(), file.size())) {
      for (const mve::TOpcode& op : mve::split_opcodes(chunk)) {
        const std::uint8_t* p = op.data;
        if (op.type == audio_alloc && op.length >= 10) {
          out.channels = (p[2] & 1) ? 2 : 1;
          out.sixteen_bits = (p[2] & 2) != 0;
          out.rate = p[4] | p[5] << 8;
        } else if (op.type == audio_samples && op.length >= 6) {
          const std::size_t pcm_bytes = p[4] | p[5] << 8;
          const std::size_t before = out.wrapped.size();
          decode_samples(out, p + 6, op.length - 6);
          // Guards the announced PCM size: a mono 16-bit record with 1472 bytes of body gives 1
          // seed and 1470 deltas, 1471 samples, so it must announce 2942.
          if ((out.wrapped.size() - before) * (out.sixteen_bits ? 2 : 1) != pcm_bytes)
            out.error = "audio_samples decodes to another size than it announces";
          ++out.sample_chunks;
        } else if (op.type == audio_silence && op.length >= 6) {
          // Sequence numbers are taken from audio_silence because a chunk carries it with or
          // without samples. A mask of 0xFFFF means silence for every stream; such a chunk adds
          // nothing to the decoded samples.
          out.sequence.push_back(static_cast<std::uint16_t>(p[0] | p[1] << 8));
          if ((p[2] | p[3] << 8) == 0xFFFF) ++out.silence_only;
        }
      }
      if (chunk.kind == file_end) break;
    }
  } catch (const mve::TMveError& fault) {
    out.error = fault.what();
  }
  return out;
}

// Compares only the common length, so callers check sizes themselves. Identical samples give
// infinity, which the 8-bit test relies on.
double snr_db(const Samples& source, const Samples& coded) {
  const std::size_t n = std::min(source.size(), coded.size());
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < n; ++i) {
    signal += double(source[i]) * source[i];
    const double e = double(source[i]) - coded[i];
    noise += e * e;
  }
  if (noise == 0) return INFINITY;
  return 10.0 * std::log10(signal / noise);
}

// Music-like sound: notes of a few harmonics with a struck envelope, a new
// chord every quarter second, the voices panned apart in stereo.
Samples music(std::int32_t rate, std::int32_t channels, double seconds) {
  const double notes[] = {220.0, 277.18, 329.63, 440.0, 369.99, 293.66, 246.94, 392.0};
  const auto frames = static_cast<std::size_t>(rate * seconds);
  Samples out;
  out.reserve(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const int beat = static_cast<int>(t * 4);
    const double since = t - beat / 4.0;
    const double env = std::exp(-since * 6.0);
    for (int c = 0; c < channels; ++c) {
      double v = 0;
      for (int voice = 0; voice < 3; ++voice) {
        // Voices lie three table entries apart, the last an octave lower: beat 0 sounds 220, 440
        // and 123.47 Hz.
        const double f = notes[(beat + voice * 3) % 8] * (voice == 2 ? 0.5 : 1.0);
        const double pan = channels == 2 ? (c == 0 ? 1.0 - 0.3 * voice : 0.4 + 0.3 * voice) : 1.0;
        for (int h = 1; h <= 4; ++h)
          v += pan * env * std::sin(2 * std::numbers::pi * f * h * t) / (h * h);
      }
      // The harmonics add up to at most 1.424 per voice, and three mono voices to 4.27, so the
      // peak stays below 25630 and the cast cannot overflow. The stereo pan weights sum to 2.1 per
      // side, lower still.
      out.push_back(static_cast<std::int16_t>(std::lround(v * 6000)));
    }
  }
  return out;
}

void write_wav(const std::string& path, const Samples& samples, std::int32_t rate, std::int32_t channels,
               std::int32_t bytes_per_sample) {
  const auto data = bytes_per_sample == 2 ? pcm16_bytes(samples) : pcm8_bytes(samples);
  std::vector<std::uint8_t> out;
  auto text = [&](const char* t) { out.insert(out.end(), t, t + 4); };
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i))); };
  auto u16 = [&](std::uint16_t v) { out.push_back(static_cast<std::uint8_t>(v)); out.push_back(static_cast<std::uint8_t>(v >> 8)); };
  text("RIFF");
  // The RIFF size leaves out its own 8-byte header: 4 bytes for WAVE, 24 for the fmt chunk and 8
  // for the data header make 36.
  u32(static_cast<std::uint32_t>(36 + data.size()));
  text("WAVE");
  text("fmt ");
  u32(16);
  u16(1);
  u16(static_cast<std::uint16_t>(channels));
  u32(static_cast<std::uint32_t>(rate));
  u32(static_cast<std::uint32_t>(rate * channels * bytes_per_sample));
  u16(static_cast<std::uint16_t>(channels * bytes_per_sample));
  u16(static_cast<std::uint16_t>(8 * bytes_per_sample));
  text("data");
  u32(static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
}

}  // namespace sound_chunks_kit
