/*
 * Builds MVE movies in memory, byte by byte. The op functions pack their arguments into opcode
 * payloads, TMovie::chunk frames a list of them with lengths and appends it to the body, and
 * bytes() puts the file header in front for save() to write. Chunks land in the file in the order
 * of the calls, so closing() comes last. TFrameBlocks gathers a frame's codes and data for the map
 * and video opcodes, while TBlockMaker and dpcm_encode make the block payloads and the compressed
 * sound to fill them.
 */
#include "test_mve_writer.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace mvetest {
namespace {

// The decoded change of each DPCM code (entries 0..127; 128 is 1 and 256 - k
// is minus entry k), as the format defines it.
const int kDeltas[128] = {
    0,     1,     2,     3,     4,     5,     6,     7,     8,     9,     10,    11,    12,    13,    14,    15,
    16,    17,    18,    19,    20,    21,    22,    23,    24,    25,    26,    27,    28,    29,    30,    31,
    32,    33,    34,    35,    36,    37,    38,    39,    40,    41,    42,    43,    47,    51,    56,    61,
    66,    72,    79,    86,    94,    102,   112,   122,   133,   145,   158,   173,   189,   206,   225,   245,
    267,   292,   318,   348,   379,   414,   452,   493,   538,   587,   640,   699,   763,   832,   908,   991,
    1081,  1180,  1288,  1405,  1534,  1673,  1826,  1993,  2175,  2373,  2590,  2826,  3084,  3365,  3672,  4008,
    4373,  4772,  5208,  5683,  6202,  6767,  7385,  8059,  8794,  9597,  10472, 11428, 12471, 13609, 14851, 16206,
    17685, 19298, 21060, 22981, 25078, 27367, 29864, 32589, 35563, 38808, 42350, 46214, 50431, 55033, 60055, 65535};

// Takes codes 0 to 255. Code 128 needs its own case because the table ends at 127; 255 gives
// -kDeltas[1] = -1 and 129 gives -kDeltas[127] = -65535.
int delta_of(int code) {
  if (code < 128) return kDeltas[code];
  if (code == 128) return 1;
  return -kDeltas[256 - code];
}

TOp make(std::uint8_t type, std::uint8_t version, Bytes payload = {}) { return TOp{type, version, std::move(payload)}; }

}  // namespace

TOp op_video_mode() { return make(0x0A, 0, {0x80, 0x02, 0xE0, 0x01, 0x01, 0x01}); }
TOp op_surface_alloc(int cols, int rows, int true_colour) {
  Bytes p;
  put16(p, cols);
  put16(p, rows);
  put16(p, 1);
  put16(p, true_colour);
  return make(0x05, 2, p);
}
TOp op_set_palette(int first, int count, const Bytes& rgb6) {
  Bytes p;
  put16(p, first);
  put16(p, count);
  p.insert(p.end(), rgb6.begin(), rgb6.end());
  return make(0x0C, 0, p);
}
// A frame lasts tick_us * ticks: 8333 and 8 make 66664 microseconds, about 15 frames a second.
TOp op_set_delay(std::uint32_t tick_us, int ticks) {
  Bytes p;
  put32(p, tick_us);
  put16(p, ticks);
  return make(0x02, 0, p);
}
TOp op_audio_alloc(int version, int channels, int bits, bool compressed, int rate, std::uint32_t buffer_bytes) {
  Bytes p = {0x54, 0xE9};
  // Bit 0 is stereo, bit 1 is 16-bit and bit 2 is compressed, so compressed 16-bit stereo gives 7.
  put16(p, (channels == 2 ? 1 : 0) | (bits == 16 ? 2 : 0) | (compressed ? 4 : 0));
  put16(p, rate);
  // Version 0 has only two bytes for the buffer size, so a buffer above 65535 bytes needs a later
  // version.
  if (version == 0) put16(p, buffer_bytes);
  else put32(p, buffer_bytes);
  return make(0x03, static_cast<std::uint8_t>(version), p);
}
TOp op_audio_samples(int sequence, int mask, int pcm_bytes, const Bytes& data) {
  Bytes p;
  put16(p, sequence);
  put16(p, mask);
  put16(p, pcm_bytes);
  p.insert(p.end(), data.begin(), data.end());
  return make(0x08, 0, p);
}
TOp op_audio_silence(int sequence, int mask, int pcm_bytes) {
  Bytes p;
  put16(p, sequence);
  put16(p, mask);
  put16(p, pcm_bytes);
  return make(0x09, 0, p);
}
TOp op_audio_start() { return make(0x04, 0); }
TOp op_decoding_map(const Bytes& map) { return make(0x0F, 0, map); }
TOp op_video_data(int frame, int cols, int rows, int flags, const Bytes& block_data) {
  Bytes p;
  put16(p, frame);
  put16(p, frame - 1);
  put32(p, 0);
  put16(p, cols);
  put16(p, rows);
  put16(p, flags);
  p.insert(p.end(), block_data.begin(), block_data.end());
  return make(0x11, 3, p);
}
TOp op_show_frame(int palette_count) {
  Bytes p;
  put16(p, 0);
  put16(p, palette_count);
  put16(p, 0);
  return make(0x07, 1, p);
}
TOp op_end_of_stream() { return make(0x00, 0); }

void TFrameBlocks::add(int code, const Bytes& payload) {
  codes.push_back(static_cast<std::uint8_t>(code));
  data.insert(data.end(), payload.begin(), payload.end());
}
// An odd count rounds up and leaves the last high nibble 0: codes 1, 2, 3 become 0x21, 0x03. Codes
// must be 0 to 15, or they spill into the neighbouring block's nibble.
Bytes TFrameBlocks::map() const {
  Bytes m((codes.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < codes.size(); ++i) m[i / 2] |= static_cast<std::uint8_t>(codes[i] << (i % 2 ? 4 : 0));
  return m;
}

void TMovie::chunk(std::uint16_t kind, const std::vector<TOp>& ops) {
  Bytes payload;
  for (const TOp& op : ops) {
    if (op.payload.size() > 0xFFFF) throw std::runtime_error("opcode too large for a test movie");
    put16(payload, static_cast<unsigned>(op.payload.size()));
    payload.push_back(op.type);
    payload.push_back(op.version);
    payload.insert(payload.end(), op.payload.begin(), op.payload.end());
  }
  // The end-of-chunk record has an empty payload and type 1; its four bytes count towards the
  // chunk's length, which leaves out the chunk's own header.
  payload.insert(payload.end(), {0, 0, 1, 0});
  // The length field has 16 bits. Throwing before body_ is touched leaves the movie as it was.
  if (payload.size() > 0xFFFF) throw std::runtime_error("chunk too large for a test movie");
  put16(body_, static_cast<unsigned>(payload.size()));
  put16(body_, kind);
  body_.insert(body_.end(), payload.begin(), payload.end());
}

// The first chunk, of length 8 and kind 4, holds an end-of-stream and an end-of-chunk record; the
// second, of kind 5, is empty.
void TMovie::closing() {
  body_.insert(body_.end(), {8, 0, 4, 0, 0, 0, 0, 0, 0, 0, 1, 0});
  body_.insert(body_.end(), {0, 0, 5, 0});
}

Bytes TMovie::bytes() const {
  static const char signature[] = "Interplay MVE File\x1A";
  Bytes b(signature, signature + 20);  // the 19 letters, 0x1A and the terminating 0
  put16(b, 0x001A);
  put16(b, 0x0100);
  put16(b, 0x1133);
  b.insert(b.end(), body_.begin(), body_.end());
  return b;
}

void TMovie::save(const std::string& path) const {
  const Bytes b = bytes();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
    throw std::runtime_error("cannot write " + path);
}

// The predictor follows the value a decoder will have, not the original sample, so coding errors
// do not add up. It has two entries, so channels must be 1 or 2.
Bytes dpcm_encode(const std::vector<std::int16_t>& samples, int channels) {
  Bytes out;
  int predictor[2] = {0, 0};
  std::size_t i = 0;
  for (; i < samples.size() && i < static_cast<std::size_t>(channels); ++i) {
    predictor[i] = samples[i];
    put16(out, static_cast<std::uint16_t>(samples[i]));
  }
  int c = 0;
  for (; i < samples.size(); ++i) {
    int best = 0, best_error = 1 << 30;
    // With predictor 100 and sample 150, code 45 (+51) beats code 44 (+47), and the next
    // difference starts from 151. Code 0 changes nothing and so is always in range, and on a tie
    // the lower code stays.
    for (int code = 0; code < 256; ++code) {
      const int v = predictor[c] + delta_of(code);
      if (v < -32768 || v > 32767) continue;
      const int error = std::abs(v - samples[i]);
      if (error < best_error) {
        best_error = error;
        best = code;
      }
    }
    predictor[c] += delta_of(best);
    out.push_back(static_cast<std::uint8_t>(best));
    // Stereo alternates between 0 and 1; mono stays at 0.
    c = channels - 1 - c;
  }
  return out;
}

bool TBlockMaker::inside(int bx, int by, int dx, int dy) const {
  const int x = bx * 8 + dx, y = by * 8 + dy;
  return x >= 0 && y >= 0 && x + 8 <= cols_ * 8 && y + 8 <= rows_ * 8;
}

// The source's first pixel counted linearly; strictly below the offset of the
// last block, the largest that every decoder accepts.
bool TBlockMaker::inside_linearly(int bx, int by, int dx, int dy) const {
  const long width = cols_ * 8L;
  const long offset = (by * 8L + dy) * width + bx * 8L + dx;
  // For 4 x 2 blocks the width is 32 and the limit 8 * 32 + 24 = 280. Block (0, 1) moved by (-8,
  // 0) starts at 256 - 8 = 248 and is accepted here, though inside() refuses its x of -8.
  return offset >= 0 && offset < (rows_ * 8L - 8) * width + width - 8;
}

bool TBlockMaker::payload(int code, int bx, int by, Bytes& out) {
  out.clear();
  auto bytes = [&](int n) {
    for (int i = 0; i < n; ++i) out.push_back(byte());
  };
  // Colour pairs in the order a variant needs (a <= b or a > b).
  auto pair = [&](bool ascending) {
    // Equal colours would count as ascending and no swap could change that, so b is drawn again
    // until they differ.
    std::uint8_t a = byte(), b = byte();
    while (a == b) b = byte();
    if ((a <= b) != ascending) std::swap(a, b);
    out.push_back(a);
    out.push_back(b);
  };
  // A displacement that leaves the picture is drawn again by continue, before anything is put in
  // out. Some blocks have no valid one, such as the bottom right block for 0x2 or the top left for
  // 0x3; they end in false after 64 tries.
  for (int attempt = 0; attempt < 64; ++attempt) {
    switch (code) {
      case 0x0:
      case 0x1:
      case 0x6:
        return true;
      case 0x2: {  // the block to the right or below, in this picture
        const int b = random(256);
        // Values below 56 reach 8 to 14 pixels right and 0 to 7 down, the rest -14 to 14 across
        // and 8 to 14 down. For b = 100, 44 % 29 - 14 = 1 and 8 + 44 / 29 = 9.
        const int dx = b < 56 ? 8 + b % 7 : -14 + (b - 56) % 29;
        const int dy = b < 56 ? b / 7 : 8 + (b - 56) / 29;
        if (!inside(bx, by, dx, dy)) continue;
        out.push_back(static_cast<std::uint8_t>(b));
        return true;
      }
      case 0x3: {  // above or to the left: parts already drawn in this frame
        const int b = random(256);
        const int dx = -(b < 56 ? 8 + b % 7 : -14 + (b - 56) % 29);
        const int dy = -(b < 56 ? b / 7 : 8 + (b - 56) / 29);
        if (!inside(bx, by, dx, dy)) continue;
        out.push_back(static_cast<std::uint8_t>(b));
        return true;
      }
      case 0x4: {
        const int b = random(256);
        const bool ok = across_edges_ ? inside_linearly(bx, by, (b & 15) - 8, (b >> 4) - 8)
                                      : inside(bx, by, (b & 15) - 8, (b >> 4) - 8);
        if (!ok) continue;
        out.push_back(static_cast<std::uint8_t>(b));
        return true;
      }
      case 0x5: {
        const int dx = random(81) - 40, dy = random(81) - 40;
        if (!(across_edges_ ? inside_linearly(bx, by, dx, dy) : inside(bx, by, dx, dy))) continue;
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dx)));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(dy)));
        return true;
      }
      case 0x7: {
        // An ascending pair is followed by one bit for each of the 64 pixels, a descending one by
        // one bit for each 2 x 2 cell.
        const bool pixels = random(2) == 0;
        pair(pixels);
        bytes(pixels ? 8 : 2);
        return true;
      }
      case 0x8: {
        // The first pair's order tells quadrants from halves, and in halves the second pair's
        // order tells left/right from top/bottom. Later quadrants may have either order.
        const int variant = random(3);  // quadrants, left/right, top/bottom
        if (variant == 0) {
          for (int q = 0; q < 4; ++q) {
            pair(q == 0 ? true : random(2) == 0);
            bytes(2);
          }
        } else {
          pair(false);
          bytes(4);
          pair(variant == 1);
          bytes(4);
        }
        return true;
      }
      case 0x9: {
        const bool first = random(2) == 0, second = random(2) == 0;
        pair(first);
        pair(second);
        // Two bits choose among four colours, for 64 single pixels (16 bytes), 16 cells of 2 x 2
        // (4 bytes) or 32 pixel pairs (8 bytes).
        bytes(first && second ? 16 : (first ? 4 : 8));
        return true;
      }
      case 0xA: {
        const int variant = random(3);
        if (variant == 0) {
          for (int q = 0; q < 4; ++q) {
            pair(q == 0 ? true : random(2) == 0);
            // Two more colours complete the four, in any order since only the first two select a
            // layout; then come two bits for each of the quadrant's 16 pixels.
            bytes(2 + 4);
          }
        } else {
          pair(false);
          bytes(2 + 8);
          pair(variant == 1);
          bytes(2 + 8);
        }
        return true;
      }
      case 0xB:
        bytes(64);
        return true;
      case 0xC:
        bytes(16);
        return true;
      case 0xD:
        bytes(4);
        return true;
      case 0xE:
        bytes(1);
        return true;
      case 0xF:
        bytes(2);
        return true;
    }
  }
  return false;
}

}  // namespace mvetest
