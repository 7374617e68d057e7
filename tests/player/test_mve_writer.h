// A small MVE writer for the player's tests: hand-built chunks and opcodes,
// frames given block by block (a code and its payload), and a 16-bit DPCM
// coder.  It writes exactly what it is told, including malformed movies.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "little_endian.h"

namespace mvetest {

using Bytes = std::vector<std::uint8_t>;

struct TOp {
  std::uint8_t type = 0;
  std::uint8_t version = 0;
  Bytes payload;
};

using little_endian::put16;
using little_endian::put32;

// Opcode records.
TOp op_video_mode();
TOp op_surface_alloc(int cols, int rows, int true_colour = 0);
TOp op_set_palette(int first, int count, const Bytes& rgb6);  // rgb6: 3 * count bytes
TOp op_set_delay(std::uint32_t tick_us, int ticks);
TOp op_audio_alloc(int version, int channels, int bits, bool compressed, int rate, std::uint32_t buffer_bytes);
TOp op_audio_samples(int sequence, int mask, int pcm_bytes, const Bytes& data);
TOp op_audio_silence(int sequence, int mask, int pcm_bytes);
TOp op_audio_start();
TOp op_decoding_map(const Bytes& map);
TOp op_video_data(int frame, int cols, int rows, int flags, const Bytes& block_data);
TOp op_show_frame(int palette_count = 0);
TOp op_end_of_stream();

// The blocks of one frame (or piece of a frame), in raster order.
struct TFrameBlocks {
  std::vector<std::uint8_t> codes;
  Bytes data;
  void add(int code, const Bytes& payload = {});
  Bytes map() const;  // two codes a byte, the even block in the low nibble
};

class TMovie {
 public:
  void chunk(std::uint16_t kind, const std::vector<TOp>& ops);  // end_of_chunk is appended
  void raw(const Bytes& bytes) { body_.insert(body_.end(), bytes.begin(), bytes.end()); }
  void closing();  // stream_end and file_end chunks
  Bytes bytes() const;
  void save(const std::string& path) const;

 private:
  Bytes body_;
};

// Signed 16-bit PCM (interleaved) coded as MVE DPCM: the first sample of each
// channel raw, then the code whose decoded value comes nearest to the sample
// without leaving the 16-bit range (so that decoders that clip and decoders
// that wrap agree).
Bytes dpcm_encode(const std::vector<std::int16_t>& samples, int channels);

// A random payload for a block code, valid for the player and for FFmpeg.
// Motion codes get displacements whose source lies inside the picture and,
// for codes 0x2 and 0x3, in parts of the picture that the player and FFmpeg
// hold alike (see the test that uses it).
class TBlockMaker {
 public:
  TBlockMaker(int cols, int rows, unsigned seed) : cols_(cols), rows_(rows), rng_(seed) {}
  // Lets codes 0x4 and 0x5 take sources across the left and right edges
  // (counted linearly, continuing on the neighbouring row), as long as the
  // source lies inside the picture's memory.
  void allow_motion_across_edges(bool allow) { across_edges_ = allow; }
  // A payload for `code` at block (bx, by); false when the code cannot be
  // used there (no valid displacement).
  bool payload(int code, int bx, int by, Bytes& out);
  int random(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  std::uint8_t byte() { return static_cast<std::uint8_t>(random(256)); }

 private:
  bool inside(int bx, int by, int dx, int dy) const;
  bool inside_linearly(int bx, int by, int dx, int dy) const;
  int cols_, rows_;
  bool across_edges_ = false;
  std::mt19937 rng_;
};

}  // namespace mvetest
