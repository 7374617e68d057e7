/*
 * Splits movie bytes into chunks and opcodes, replays their video into pictures of one byte per
 * pixel, and builds repeatable pictures to use as input. parse_mve checks the framing and copies
 * out each payload; play_video then walks the opcodes in order, carrying the picture size, the
 * latest map and two buffers from one to the next. Each video payload goes to a BlockDrawer, which
 * writes one buffer while reading the other. The first failure stops the work and leaves a message
 * in an error string. The scene makers draw from a seeded generator, so equal arguments give equal
 * bytes.
 */
#include "chunks_mve_kit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "test_support.h"

namespace chunks_kit {

namespace {

// Little-endian read: bytes 34 12 give 0x1234. The caller must have checked that two bytes are
// there.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The text is 19 characters long, and the literal's closing zero is the 20th byte that parse_mve
// compares.
const char header_text[] = "Interplay MVE File\x1A";

}  // namespace

// On failure, chunks keeps those completed before the bad one; on success, error is left
// untouched.
bool parse_mve(const Bytes& file, std::vector<Chunk>& chunks, std::string& error) {
  chunks.clear();
  // The size test must come first: 20 text bytes and three 16-bit words make the 26 bytes read
  // here.
  if (file.size() < 26 || std::memcmp(file.data(), header_text, 20) != 0 || le16(&file[20]) != 0x001A ||
      le16(&file[22]) != 0x0100 || le16(&file[24]) != 0x1133) {
    error = "bad file header";
    return false;
  }
  std::size_t at = 26;
  while (at < file.size()) {
    if (at + 4 > file.size()) {
      error = "truncated chunk header at " + std::to_string(at);
      return false;
    }
    // The length excludes the 4-byte header, so a zero length is valid and gives a chunk without
    // opcodes.
    const std::size_t length = le16(&file[at]);
    Chunk chunk;
    chunk.kind = le16(&file[at + 2]);
    at += 4;
    if (at + length > file.size()) {
      // The position has already moved past the header, so the message gives where the body
      // starts.
      error = "chunk runs past the end of the file at " + std::to_string(at);
      return false;
    }
    const std::size_t end = at + length;
    while (at < end) {
      if (at + 4 > end) {
        error = "truncated opcode header at " + std::to_string(at);
        return false;
      }
      Opcode op;
      const std::size_t op_length = le16(&file[at]);
      op.type = file[at + 2];
      op.version = file[at + 3];
      at += 4;
      // Opcodes are held to the chunk's end, not the file's. With this check the inner loop can
      // only finish exactly at end, where the next chunk header begins.
      if (at + op_length > end) {
        error = "opcode runs past its chunk at " + std::to_string(at);
        return false;
      }
      op.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                        file.begin() + static_cast<std::ptrdiff_t>(at + op_length));
      at += op_length;
      chunk.opcodes.push_back(std::move(op));
    }
    chunks.push_back(std::move(chunk));
  }
  return true;
}

std::vector<std::uint8_t> opcode_types(const Chunk& chunk) {
  std::vector<std::uint8_t> types;
  for (const auto& op : chunk.opcodes) types.push_back(op.type);
  return types;
}

namespace {

// Draws one video_data payload into cur, reading prev for the copy codes.
class BlockDrawer {
 public:
  BlockDrawer(int width, int height, Bytes& cur, const Bytes& prev, ReferencePlay& play)
      : w_(width), h_(height), cur_(cur), prev_(prev), play_(play) {}

  // Expects the map to hold one 4-bit code per 8x8 block, in row order. On failure, the blocks
  // drawn so far stay in cur.
  bool draw(const Bytes& map, const Bytes& video) {
    const int cols = w_ / 8;
    const int rows = h_ / 8;
    if (map.size() != static_cast<std::size_t>(cols * rows / 2)) return fail("map size " + std::to_string(map.size()));
    if (video.size() < 14) return fail("short video_data");
    // The first 14 bytes are skipped unread; block data follows them.
    data_ = video.data() + 14;
    left_ = video.size() - 14;
    for (int n = 0; n < cols * rows; ++n) {
      // The low nibble comes first: map byte 0x7E gives code 14 to block 0 and code 7 to block 1.
      const int code = (n % 2 == 0) ? (map[n / 2] & 15) : (map[n / 2] >> 4);
      // Counted before decoding, so a block that then fails is included.
      play_.codes_seen[code] += 1;
      if (!block(code, (n % cols) * 8, (n / cols) * 8)) return false;
    }
    // Leftover bytes mean that some block used a different amount of data than was written for it.
    if (left_ != 0) return fail(std::to_string(left_) + " block-data bytes left over");
    return true;
  }

 private:
  // Returns false every time, so callers can record the reason and leave in one statement.
  bool fail(const std::string& why) {
    play_.error = why;
    return false;
  }
  // All or nothing: when too few bytes remain, neither the cursor nor p moves.
  bool take(std::size_t n, const std::uint8_t*& p) {
    if (left_ < n) return fail("block data ends early");
    p = data_;
    data_ += n;
    left_ -= n;
    return true;
  }
  std::uint8_t& at(int x, int y) { return cur_[static_cast<std::size_t>(y) * w_ + x]; }

  bool block(int code, int x0, int y0) {
    const std::uint8_t* p = nullptr;
    switch (code) {
      case 0x0:
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = prev_[(y0 + y) * w_ + x0 + x];
        return true;
      // Leaves cur alone. Since play_video swaps two buffers, the block keeps what was drawn there
      // two pictures ago.
      case 0x1:
        return true;
      case 0x4: {
        if (!take(1, p)) return false;
        // Each nibble is an offset from -8 to 7. Byte 0x65 gives dx = 5 - 8 = -3 and dy = 6 - 8 =
        // -2, which fetches something that moved by (3, 2).
        const int dx = (p[0] & 15) - 8;
        const int dy = (p[0] >> 4) - 8;
        const long start = static_cast<long>(y0 + dy) * w_ + x0 + dx;
        // The block's last row starts 7 rows below start, so start + 7 * w_ + 8 is one past the
        // last byte read.
        if (start < 0 || start + 7L * w_ + 8 > static_cast<long>(w_) * h_) return fail("motion leaves the picture");
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = prev_[start + y * w_ + x];
        return true;
      }
      case 0x7: {
        if (!take(2, p)) return false;
        // The colours are copied out because the next take repoints p.
        const std::uint8_t c0 = p[0];
        const std::uint8_t c1 = p[1];
        // The order of the colours selects the layout: ascending or equal means one bit per pixel,
        // a byte per row with the lowest bit leftmost; descending means one bit per 2x2 cell.
        if (c0 <= c1) {
          if (!take(8, p)) return false;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = (p[y] >> x & 1) ? c1 : c0;
        } else {
          if (!take(2, p)) return false;
          const int bits = p[0] | p[1] << 8;
          // Pixel (5, 2) lies in cell column 2, row 1, and so uses bit 1 * 4 + 2 = 6.
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = (bits >> ((y / 2) * 4 + x / 2) & 1) ? c1 : c0;
        }
        return true;
      }
      case 0x9: {
        if (!take(4, p)) return false;
        const std::uint8_t c[4] = {p[0], p[1], p[2], p[3]};
        if (c[0] > c[1]) return fail("code 9 variant with P0 > P1 is not written by this coder");
        // Here the second pair selects the layout: 2 bits per pixel in 16 bytes, or 2 bits per 2x2
        // cell in 4 bytes. In the first, pixel 13 reads byte 3, shifted by 2.
        if (c[2] <= c[3]) {
          if (!take(16, p)) return false;
          for (int i = 0; i < 64; ++i) at(x0 + i % 8, y0 + i / 8) = c[p[i / 4] >> (2 * (i % 4)) & 3];
        } else {
          if (!take(4, p)) return false;
          for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = c[p[y / 2] >> (2 * (x / 2)) & 3];
        }
        return true;
      }
      case 0xB:
        if (!take(64, p)) return false;
        for (int i = 0; i < 64; ++i) at(x0 + i % 8, y0 + i / 8) = p[i];
        return true;
      case 0xC:
        if (!take(16, p)) return false;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = p[(y / 2) * 4 + x / 2];
        return true;
      case 0xD:
        if (!take(4, p)) return false;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = p[(y / 4) * 2 + x / 4];
        return true;
      case 0xE:
        if (!take(1, p)) return false;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = p[0];
        return true;
      case 0xF:
        if (!take(2, p)) return false;
        for (int y = 0; y < 8; ++y)
          for (int x = 0; x < 8; ++x) at(x0 + x, y0 + y) = ((x + y) % 2 == 0) ? p[0] : p[1];
        return true;
      default:
        return fail("block code " + std::to_string(code) + " is not written by this coder");
    }
  }

  int w_;
  int h_;
  Bytes& cur_;
  const Bytes& prev_;
  ReferencePlay& play_;
  const std::uint8_t* data_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace

// Stops at the first error and returns the pictures shown until then, with the error set.
ReferencePlay play_video(const std::vector<Chunk>& chunks) {
  ReferencePlay play;
  Bytes pictures[2];
  int cur = 0;
  Bytes map;
  for (const auto& chunk : chunks) {
    for (const auto& op : chunk.opcodes) {
      if (op.type == 0x05) {
        if (op.payload.size() != 8) {
          play.error = "surface_alloc size";
          return play;
        }
        // Sizes are stored in 8-pixel blocks: 80 means 640 pixels.
        play.width = le16(&op.payload[0]) * 8;
        play.height = le16(&op.payload[2]) * 8;
        // Both buffers start at zero, so copy codes in the first pictures read defined bytes.
        pictures[0].assign(static_cast<std::size_t>(play.width) * play.height, 0);
        pictures[1] = pictures[0];
      } else if (op.type == 0x0F) {
        // Kept until replaced, because the map arrives in a separate opcode from the block data
        // that needs it.
        map = op.payload;
      } else if (op.type == 0x11) {
        play.pieces += 1;
        if (play.width == 0) {
          play.error = "video_data before surface_alloc";
          return play;
        }
        BlockDrawer drawer(play.width, play.height, pictures[cur], pictures[1 - cur], play);
        if (!drawer.draw(map, op.payload)) return play;
      } else if (op.type == 0x07) {
        play.shown.push_back(pictures[cur]);
        // The picture just shown becomes the reference, and the older one is drawn over next.
        cur = 1 - cur;
      }
    }
  }
  return play;
}

// Keeps the first width * height bytes and drops what follows; a shorter frame comes back whole.
Bytes pal8_indices(const Bytes& frame, int width, int height) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(n, frame.size())));
}

namespace {

// A small deterministic generator, so every run builds the same scene.
struct Lcg {
  std::uint32_t state;
  std::uint8_t next() {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a generator modulo 2^32 repeat after short
    // periods.
    return static_cast<std::uint8_t>(state >> 24);
  }
};

void fill_block(Bytes& f, int w, int x0, int y0, int kind, std::uint32_t seed) {
  Lcg g{seed * 2654435761u + 17};
  auto px = [&](int x, int y) -> std::uint8_t& { return f[static_cast<std::size_t>(y0 + y) * w + x0 + x]; };
  // b is a plus 1 to 200, modulo 256, so the two always differ.
  const std::uint8_t a = g.next(), b = static_cast<std::uint8_t>(a + 1 + g.next() % 200);
  std::uint8_t pal[4] = {a, b, static_cast<std::uint8_t>(b + 7), static_cast<std::uint8_t>(a + 100)};
  std::uint8_t cells[16];
  // Drawn for every kind, so the per-pixel draws below start at the same point in the sequence
  // whichever kind is chosen.
  for (auto& c : cells) c = g.next();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      switch (kind) {
        case 0: px(x, y) = a; break;                                   // one colour
        case 1: px(x, y) = pal[((y / 4) * 2 + x / 4) & 3] + (y >= 4 && x >= 4 ? 3 : 0); break;  // quadrants
        case 2: px(x, y) = cells[(y / 2) * 4 + x / 2]; break;          // 2x2 cells
        case 3: px(x, y) = ((x + y) % 2) ? b : a; break;               // checkerboard
        case 4: px(x, y) = (g.next() & 1) ? b : a; break;              // two colours
        case 5: px(x, y) = pal[g.next() % ((seed & 1) ? 3 : 4)]; break; // three or four colours
        default: px(x, y) = g.next(); break;                           // noise
      }
    }
}

}  // namespace

std::vector<Bytes> synthetic_scene(int width, int height, int frames) {
  std::vector<Bytes> out;
  const int cols = width / 8;
  const int rows = height / 8;
  for (int t = 0; t < frames; ++t) {
    Bytes f(static_cast<std::size_t>(width) * height, 0);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        // Half the blocks are plain, so that a full 640 x 480 frame stays
        // below the split threshold.
        const int kind = (c + 3 * r) % 16;
        // Without the additions below, the seed depends only on position, so the block is
        // identical in every frame.
        std::uint32_t seed = static_cast<std::uint32_t>(r * cols + c);
        // A band that flips between two looks every frame: equal to the frame
        // two back, unlike the one before.
        if (r < 2 && c < 8) seed += 100000u * static_cast<std::uint32_t>(t % 2);
        // A band of fresh noise in every frame.
        if (r == rows - 1) seed += 7777u * static_cast<std::uint32_t>(t);
        fill_block(f, width, c * 8, r * 8, kind >= 7 ? 0 : kind, seed);
      }
    // A 32 x 24 textured sprite moving by (3, 2) a frame.
    Lcg g{4242};
    const int sx = 40 + 3 * t;
    const int sy = 40 + 2 * t;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        // Drawn even for clipped pixels; otherwise the texture would shift once the sprite crosses
        // an edge.
        const std::uint8_t v = g.next();
        if (sx + x < width && sy + y < height) f[static_cast<std::size_t>(sy + y) * width + sx + x] = v;
      }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Bytes> noise_frames(int width, int height, int frames, std::uint32_t seed) {
  std::vector<Bytes> out;
  Lcg g{seed};
  for (int t = 0; t < frames; ++t) {
    Bytes f(static_cast<std::size_t>(width) * height);
    for (auto& v : f) v = g.next();
    out.push_back(std::move(f));
  }
  return out;
}

// Reverses the order of the rows but not the pixels within them. picture must hold at least width
// * height bytes.
Bytes flip_rows(const Bytes& picture, int width, int height) {
  Bytes out(picture.size());
  for (int r = 0; r < height; ++r)
    std::memcpy(&out[static_cast<std::size_t>(r) * width], &picture[static_cast<std::size_t>(height - 1 - r) * width],
                static_cast<std::size_t>(width));
  return out;
}

bool tovel_frames(const std::string& tovel, const std::string& movie, std::vector<Bytes>& frames,
                  std::string& error) {
  frames.clear();
  test_support::TempDir dir;
  const std::string dump = dir.file("dump");
  const auto r = test_support::run({tovel, "--fast", "--headless", "--quiet", "--dump=" + dump, movie});
  if (r.exit_status != 0) {
    error = "tovel failed: " + r.err;
    return false;
  }
  std::ifstream info(dump + "/info.txt");
  std::string key;
  long long value = 0;
  long long width = 0, height = 0, count = 0;
  // Reads pairs of a word and an integer until one fails to parse. A missing file leaves width at
  // 0, which the check below rejects.
  while (info >> key >> value) {
    if (key == "width") width = value;
    if (key == "height") height = value;
    if (key == "frames") count = value;
  }
  const Bytes video = test_support::read_file(dump + "/video.pal8");
  const std::size_t picture = static_cast<std::size_t>(width * height);
  const std::size_t record = picture + 768;  // indices, then the palette
  // The exact size match keeps the slicing loop within the data; the palettes count towards it but
  // are not returned.
  if (width <= 0 || height <= 0 || video.size() != record * static_cast<std::size_t>(count)) {
    error = "tovel's dump does not hold its frames";
    return false;
  }
  for (std::size_t at = 0; at < video.size(); at += record)
    frames.emplace_back(video.begin() + static_cast<std::ptrdiff_t>(at),
                        video.begin() + static_cast<std::ptrdiff_t>(at + picture));
  return true;
}

}  // namespace chunks_kit
