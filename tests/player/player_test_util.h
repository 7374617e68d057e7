// Helpers of the player's tests: random movies made with the test writer,
// running tovel with a dump, and reading the dump back.
#pragma once

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_mve_writer.h"
#include "test_support.h"

namespace playertest {

using mvetest::Bytes;

enum class TSound { none, u8_mono, s16_stereo_dpcm, s16_mono_raw };

struct TMovieRecipe {
  int cols = 40;  // 320 pixels: a width FFmpeg pads to nothing
  int rows = 4;
  int frames = 6;
  unsigned seed = 1;
  std::vector<int> codes;  // codes to draw from (those usable on a frame are used)
  TSound sound = TSound::none;
  int rate = 22050;
  int fps = 15;
  bool motion_across_edges = false;  // codes 0x4 and 0x5 may cross the left and right edges
};

// Codes a frame can use where the player and FFmpeg must agree: nothing that
// reads the previous frame on the first frame, nor the frame two back before
// the third.
inline bool usable(int code, int frame) {
  if (code == 0x0 || code == 0x4 || code == 0x5) return frame >= 1;
  if (code == 0x1 || code == 0x2) return frame >= 2;
  return true;
}

inline Bytes palette6(unsigned seed) {
  Bytes p(768);
  for (int i = 0; i < 768; ++i) p[i] = static_cast<std::uint8_t>((i * 37 + seed * 11 + (i / 3) * 5) % 64);
  return p;
}

inline std::vector<std::int16_t> tone(int samples, int channels, double phase) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(samples) * channels);
  for (int i = 0; i < samples; ++i)
    for (int c = 0; c < channels; ++c)
      s[static_cast<std::size_t>(i) * channels + c] =
          static_cast<std::int16_t>(12000 * std::sin((phase + i) * (0.03 + 0.02 * c)) + 3000 * std::sin(i * 0.31));
  return s;
}

// The sound opcodes of one chunk: about one frame of sound.
inline std::vector<mvetest::TOp> sound_ops(const TMovieRecipe& recipe, int chunk_index) {
  std::vector<mvetest::TOp> ops;
  const int samples = recipe.rate / recipe.fps;
  const double phase = static_cast<double>(chunk_index) * samples;
  switch (recipe.sound) {
    case TSound::none:
      break;
    case TSound::u8_mono: {
      Bytes pcm(samples);
      for (int i = 0; i < samples; ++i)
        pcm[i] = static_cast<std::uint8_t>(128 + 100 * std::sin((phase + i) * 0.05));
      ops.push_back(mvetest::op_audio_samples(chunk_index, 1, samples, pcm));
      ops.push_back(mvetest::op_audio_silence(chunk_index, 0xFFFE, samples));
      break;
    }
    case TSound::s16_stereo_dpcm: {
      const Bytes coded = mvetest::dpcm_encode(tone(samples, 2, phase), 2);
      ops.push_back(mvetest::op_audio_samples(chunk_index, 1, samples * 4, coded));
      ops.push_back(mvetest::op_audio_silence(chunk_index, 0xFFFE, samples * 4));
      break;
    }
    case TSound::s16_mono_raw: {
      Bytes pcm;
      for (std::int16_t v : tone(samples, 1, phase)) mvetest::put16(pcm, static_cast<std::uint16_t>(v));
      ops.push_back(mvetest::op_audio_samples(chunk_index, 1, samples * 2, pcm));
      break;
    }
  }
  return ops;
}

// A movie of random blocks: set-up, optional sound set-up with one preload
// chunk, one frame chunk per frame, closing chunks.
inline mvetest::TMovie random_movie(const TMovieRecipe& recipe, std::map<int, int>* code_counts = nullptr) {
  mvetest::TMovie movie;
  movie.chunk(2, {mvetest::op_video_mode(), mvetest::op_surface_alloc(recipe.cols, recipe.rows),
                  mvetest::op_set_palette(0, 256, palette6(recipe.seed))});
  int sound_chunk = 0;
  if (recipe.sound != TSound::none) {
    const int channels = recipe.sound == TSound::s16_stereo_dpcm ? 2 : 1;
    const int bits = recipe.sound == TSound::u8_mono ? 8 : 16;
    movie.chunk(0, {mvetest::op_audio_alloc(1, channels, bits, recipe.sound == TSound::s16_stereo_dpcm, recipe.rate,
                                            static_cast<std::uint32_t>(recipe.rate * channels * bits / 8))});
    movie.chunk(1, sound_ops(recipe, sound_chunk++));
  }
  mvetest::TBlockMaker maker(recipe.cols, recipe.rows, recipe.seed);
  maker.allow_motion_across_edges(recipe.motion_across_edges);
  for (int f = 0; f < recipe.frames; ++f) {
    mvetest::TFrameBlocks blocks;
    for (int by = 0; by < recipe.rows; ++by)
      for (int bx = 0; bx < recipe.cols; ++bx) {
        Bytes payload;
        int code = 0xE;
        for (int tries = 0; tries < 16; ++tries) {
          const int c = recipe.codes[maker.random(static_cast<int>(recipe.codes.size()))];
          if (usable(c, f) && maker.payload(c, bx, by, payload)) {
            code = c;
            break;
          }
        }
        if (code == 0xE && payload.size() != 1) maker.payload(0xE, bx, by, payload);
        blocks.add(code, payload);
        if (code_counts) ++(*code_counts)[code];
      }
    std::vector<mvetest::TOp> ops;
    if (f == 0) ops.push_back(mvetest::op_set_delay(static_cast<std::uint32_t>(125000 / recipe.fps), 8));
    if (f == 3) {  // a palette change in the middle of the movie
      Bytes part(3 * 16);
      for (int i = 0; i < 48; ++i) part[i] = static_cast<std::uint8_t>((i * 13 + f) % 64);
      ops.push_back(mvetest::op_set_palette(100, 16, part));
    }
    ops.push_back(mvetest::op_decoding_map(blocks.map()));
    for (auto& op : sound_ops(recipe, sound_chunk)) ops.push_back(op);
    if (recipe.sound != TSound::none) ++sound_chunk;
    ops.push_back(mvetest::op_video_data(f + 1, recipe.cols, recipe.rows, 1, blocks.data));
    if (recipe.sound != TSound::none) ops.push_back(mvetest::op_audio_start());
    ops.push_back(mvetest::op_show_frame(f == 0 ? 256 : 0));
    movie.chunk(3, ops);
  }
  movie.closing();
  return movie;
}

struct TDumpResult {
  test_support::CommandResult run;
  std::map<std::string, long long> info;
  std::vector<Bytes> frames;    // palette indices
  std::vector<Bytes> palettes;  // 768 bytes each
  Bytes audio;
};

inline TDumpResult run_tovel(const std::string& movie, const std::string& dump_dir,
                             std::vector<std::string> extra = {}) {
  TDumpResult r;
  std::vector<std::string> argv = {TOVEL_BIN, "--fast", "--headless", "--quiet", "--dump=" + dump_dir};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(movie);
  r.run = test_support::run(argv);
  std::ifstream info(dump_dir + "/info.txt");
  std::string key;
  long long value;
  while (info >> key >> value) r.info[key] = value;
  if (!r.info.count("width")) return r;
  const std::size_t picture = static_cast<std::size_t>(r.info["width"] * r.info["height"]);
  const Bytes video = test_support::read_file(dump_dir + "/video.pal8");
  for (std::size_t pos = 0; pos + picture + 768 <= video.size(); pos += picture + 768) {
    r.frames.emplace_back(video.begin() + pos, video.begin() + pos + picture);
    r.palettes.emplace_back(video.begin() + pos + picture, video.begin() + pos + picture + 768);
  }
  r.audio = test_support::read_file(dump_dir + "/audio.pcm");
  return r;
}

inline std::string read_text(const std::string& path) {
  const Bytes bytes = test_support::read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// The samples of 16-bit PCM that are not silent.
inline std::vector<std::int16_t> audible_s16(const Bytes& pcm) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    const auto v = static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8);
    if (v != 0) out.push_back(v);
  }
  return out;
}

// How much of a movie's sound an audio device played in order: the movie's
// audible samples cut in pieces, and how many of them the device's audible
// samples hold one after the other.
struct TPiecesInOrder {
  std::size_t found = 0;
  std::size_t pieces = 0;
};
inline TPiecesInOrder pieces_in_order(const std::vector<std::int16_t>& device, const std::vector<std::int16_t>& movie,
                                      std::size_t piece = 200) {
  TPiecesInOrder r;
  auto from = device.begin();
  for (std::size_t at = 0; at + piece <= movie.size(); at += piece, ++r.pieces) {
    const auto hit = std::search(from, device.end(), movie.begin() + static_cast<long>(at),
                                 movie.begin() + static_cast<long>(at + piece));
    if (hit == device.end()) continue;
    ++r.found;
    from = hit + static_cast<long>(piece);
  }
  return r;
}

}  // namespace playertest
