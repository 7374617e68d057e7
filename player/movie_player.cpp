#include "movie_player.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "directx.h"
#include "host_cells.h"

namespace tovel {
namespace {

// A 6-bit palette component widened to 8 bits, the top bits repeated below.
std::uint8_t widen6(std::uint8_t v) {
  v &= 0x3F;
  return static_cast<std::uint8_t>(v << 2 | v >> 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Dump
// ---------------------------------------------------------------------------
TDump::~TDump() {
  if (video_) std::fclose(video_);
  if (audio_) std::fclose(audio_);
}

void TDump::open(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create the dump folder " + dir + ": " + std::strerror(errno));
  dir_ = dir;
  video_ = std::fopen((dir + "/video.pal8").c_str(), "wb");
  audio_ = std::fopen((dir + "/audio.pcm").c_str(), "wb");
  if (!video_ || !audio_) throw std::runtime_error("cannot write the dump files in " + dir);
}

void TDump::frame(const std::uint8_t* indices, std::size_t count, const std::uint8_t* palette_rgb) {
  if (!video_) return;
  if (std::fwrite(indices, 1, count, video_) != count || std::fwrite(palette_rgb, 1, 768, video_) != 768)
    throw std::runtime_error("cannot write the dump file " + dir_ + "/video.pal8");
}

void TDump::sound(const std::uint8_t* pcm, std::size_t bytes) {
  if (audio_ && bytes && std::fwrite(pcm, 1, bytes, audio_) != bytes)
    throw std::runtime_error("cannot write the dump file " + dir_ + "/audio.pcm");
}

void TDump::close(const std::vector<std::pair<std::string, long long>>& info) {
  if (!video_) return;
  const bool ok = std::fclose(video_) == 0 && std::fclose(audio_) == 0;
  video_ = audio_ = nullptr;
  std::FILE* text = std::fopen((dir_ + "/info.txt").c_str(), "w");
  if (!text) throw std::runtime_error("cannot write the dump file " + dir_ + "/info.txt");
  for (const auto& [key, value] : info) std::fprintf(text, "%s %lld\n", key.c_str(), value);
  if (std::fclose(text) != 0 || !ok) throw std::runtime_error("cannot finish the dump files in " + dir_);
}

// ---------------------------------------------------------------------------
// Player
// ---------------------------------------------------------------------------
TPlayResult TMoviePlayer::play() {
  mve::TMveReader reader(options_.movie);
  if (!options_.dump_dir.empty()) dump_.open(options_.dump_dir);
  screen_.open(options_.present);
  mve::TChunk chunk;
  try {
    while (!end_of_stream_ && !directx_quit_requested() && reader.next_chunk(chunk)) {
      if (chunk.kind > mve::file_end) continue;  // a chunk kind of its own: skipped by its length
      for (const mve::TOpcode& op : mve::split_opcodes(chunk)) {
        try {
          handle(op);
        } catch (const mve::TMveError& e) {
          char where[32];
          std::snprintf(where, sizeof(where), " (opcode at file offset %ld)", op.offset);
          throw mve::TMveError(e.what() + std::string(where));
        }
        if (end_of_stream_) break;
      }
      sound_.pump();
    }
    if (!end_of_stream_ && !directx_quit_requested())
      throw mve::TMveError("the movie ends without its end of stream (the file may be truncated)");
  } catch (...) {
    sound_.close();
    close_dump();
    screen_.close();
    throw;
  }
  sound_.finish();
  result_.sound_bytes = sound_.bytes_written();
  sound_.close();
  close_dump();
  screen_.close();
  return result_;
}

void TMoviePlayer::close_dump() {
  if (!dump_.active()) return;
  dump_.close({{"width", video_.width()},
               {"height", video_.height()},
               {"frames", result_.frames_shown + result_.frames_dropped},
               {"channels", has_sound_ ? sound_format_.channels : 0},
               {"bits", has_sound_ ? sound_format_.bits : 0},
               {"rate", has_sound_ ? sound_format_.rate : 0},
               {"sound_bytes", static_cast<long long>(sound_.bytes_written())},
               {"bad_vectors", video_.bad_vectors()},
               {"code6_blocks", video_.code6_blocks()}});
}

void TMoviePlayer::handle(const mve::TOpcode& op) {
  mve::TByteReader r(op.data, op.length, "opcode payload");
  switch (op.type) {
    case mve::end_of_stream:
      end_of_stream_ = true;
      break;
    case mve::set_delay: {
      const std::uint32_t tick_us = r.u32();
      const std::uint16_t ticks = r.u16();
      const std::uint64_t us = static_cast<std::uint64_t>(tick_us) * ticks;
      if (us == 0) throw mve::TMveError("set_delay gives a frame time of 0");
      frame_us_ = us;
      break;
    }
    case mve::audio_alloc:
      open_sound(op);
      break;
    case mve::audio_start:
      if (has_sound_) sound_.start();
      break;
    case mve::surface_alloc: {
      const int cols = r.u16();
      const int rows = r.u16();
      if (op.version >= 2 && op.length >= 8) {
        r.u16();
        if (r.u16() != 0) throw mve::TMveError("16-bit (true-colour) video is not supported by this player");
      }
      video_.allocate(cols, rows);
      screen_.set_movie_size(video_.width(), video_.height());
      break;
    }
    case mve::show_frame:
      show();
      break;
    case mve::audio_samples:
    case mve::audio_silence: {
      if (!has_sound_) break;  // sound without audio_alloc cannot be played
      pcm_.clear();
      if (op.type == mve::audio_samples) mve::decode_audio_samples(sound_format_, op.data, op.length, pcm_);
      else mve::decode_audio_silence(sound_format_, op.data, op.length, pcm_);
      sound_.push(pcm_.data(), pcm_.size());
      dump_.sound(pcm_.data(), pcm_.size());
      break;
    }
    case mve::set_palette:
      set_palette(op);
      break;
    case mve::set_palette_packed:
      set_palette_packed(op);
      break;
    case mve::decoding_map:
      video_.set_map(op.data, op.length);
      break;
    case mve::video_data:
      video_.decode(op.data, op.length);
      break;
    default:  // video_mode and the opcodes this player has no use for
      break;
  }
}

void TMoviePlayer::set_palette(const mve::TOpcode& op) {
  mve::TByteReader r(op.data, op.length, "set_palette");
  const unsigned first = r.u16();
  const unsigned count = r.u16();
  if (first + count > 256)
    throw mve::TMveError("set_palette for entries " + std::to_string(first) + " to " + std::to_string(first + count - 1) +
                         " of a 256-entry palette");
  const std::uint8_t* rgb = r.bytes(3 * count);
  std::memcpy(palette6_ + 3 * first, rgb, 3 * count);
  for (unsigned i = 3 * first; i < 3 * (first + count); ++i) palette_rgb_[i] = widen6(palette6_[i]);
}

// 32 groups of 8 entries: a mask byte per group, then red, green, blue for
// each entry whose bit is set.
void TMoviePlayer::set_palette_packed(const mve::TOpcode& op) {
  mve::TByteReader r(op.data, op.length, "set_palette_packed");
  for (int group = 0; group < 32; ++group) {
    const std::uint8_t mask = r.u8();
    for (int bit = 0; bit < 8; ++bit) {
      if (!(mask & (1 << bit))) continue;
      const int i = 3 * (group * 8 + bit);
      const std::uint8_t* rgb = r.bytes(3);
      for (int k = 0; k < 3; ++k) {
        palette6_[i + k] = rgb[k];
        palette_rgb_[i + k] = widen6(rgb[k]);
      }
    }
  }
}

void TMoviePlayer::open_sound(const mve::TOpcode& op) {
  sound_format_ = mve::parse_audio_alloc(op.version, op.data, op.length);
  has_sound_ = true;
  sound_.open(sound_format_);
}

void TMoviePlayer::wait_until(std::uint64_t when_us) {
  // Short sleeps, so that the sound keeps being fed while the player waits.
  for (;;) {
    const std::uint64_t now = directx_clock_us();
    if (now >= when_us) return;
    directx_sleep_us(std::min<std::uint64_t>(when_us - now, 10000));
    sound_.pump();
  }
}

void TMoviePlayer::show() {
  if (!video_.allocated()) throw mve::TMveError("show_frame before the picture size (surface_alloc)");
  const long index = result_.frames_shown + result_.frames_dropped;
  if (index == 0) {
    if (has_sound_ && !sound_.playing()) sound_.start();
    start_us_ = directx_clock_us();
  }
  const std::uint64_t due = start_us_ + static_cast<std::uint64_t>(index) * frame_us_;
  dump_.frame(video_.picture(), static_cast<std::size_t>(video_.width()) * video_.height(), palette_rgb_);
  // More than a whole frame late: this one is skipped to catch up.
  if (directx_clock_us() > due + frame_us_) {
    ++result_.frames_dropped;
    host_frames_dropped = static_cast<std::int32_t>(result_.frames_dropped);
    return;
  }
  wait_until(due);
  screen_.show(video_.picture(), palette_rgb_);
  ++result_.frames_shown;
  host_frames_played = static_cast<std::int32_t>(result_.frames_shown);
  sound_.pump();
}

}  // namespace tovel
