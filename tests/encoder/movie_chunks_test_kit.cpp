/*
 * Turns movie bytes into lists of opcodes, replays those lists into pictures of one index byte per
 * pixel, and builds or loads pictures in the same layout, so that results from different routes
 * can be compared byte for byte. play_video works on the chunks that parse_mve fills in and
 * carries its picture pair and block map from chunk to chunk. Faults in a movie come back as text:
 * exceptions from the chunk reader and the block decoder are caught on the way. The scene and
 * noise builders keep no state between calls, so equal arguments give equal frames.
 */
#include "movie_chunks_test_kit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "block_coding_reference_decoder.h"
#include "mve_format.h"
#include "mve_reader.h"
#include "test_support.h"

namespace movie_chunks_kit {

namespace {

// Low byte first: 0x34 0x12 gives 0x1234. The caller makes sure that two bytes can be read.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// On a fault found inside a chunk, the chunks before it stay in the list. On success error is left
// as it was.
bool parse_mve(const Bytes& file, std::vector<Chunk>& chunks, std::string& error) {
  chunks.clear();
  // The player accepts any header after the signature; the converter must
  // write the whole of it.
  const std::size_t signature = sizeof mve::file_signature;
  // The size test comes first, so a file shorter than the header never reaches the comparisons.
  if (file.size() < mve::file_header_size || std::memcmp(file.data(), mve::file_signature, signature) != 0 ||
      std::memcmp(file.data() + signature, mve::file_header_tail, sizeof mve::file_header_tail) != 0) {
    error = "bad file header";
    return false;
  }
  try {
    for (const mve::TChunk& read : mve::split_chunks(file.data(), file.size())) {
      Chunk chunk;
      chunk.kind = read.kind;
      std::size_t consumed = 0;
      for (const mve::TOpcode& op : mve::split_opcodes(read)) {
        // The payload is copied, so a Chunk stays valid after the file bytes are gone.
        chunk.opcodes.push_back({op.type, op.version, Bytes(op.data, op.data + op.length)});
        // A record is a 4-byte header and its payload: 8 payload bytes move consumed on by 12.
        consumed += 4 + op.length;
      }
      // The reader stops at end_of_chunk; its record is kept as the movie
      // holds it, and nothing may follow it.
      if (consumed < read.payload.size()) {
        // Here p[0] and p[1] hold the length, p[2] the type and p[3] the version. An empty chunk
        // never gets here and keeps an empty opcode list.
        const std::uint8_t* p = read.payload.data() + consumed;
        const std::size_t length = le16(p);  // the reader has checked that the record fits
        chunk.opcodes.push_back({p[2], p[3], Bytes(p + 4, p + 4 + length)});
        // With consumed at 12 and an empty last record, a payload of 16 bytes passes and one of 20
        // is refused.
        if (consumed + 4 + length != read.payload.size()) {
          error = "opcodes after end_of_chunk at " + std::to_string(read.offset + 4 + consumed);
          return false;
        }
      }
      chunks.push_back(std::move(chunk));
    }
  } catch (const mve::TMveError& fault) {
    error = fault.what();
    return false;
  }
  return true;
}

std::vector<std::uint8_t> opcode_types(const Chunk& chunk) {
  std::vector<std::uint8_t> types;
  for (const auto& op : chunk.opcodes) types.push_back(op.type);
  return types;
}

namespace {

// Draws one video_data payload with the reference decoder: the block codes of
// map in order, each from its share of the block data.
bool draw_video(const Bytes& map, const Bytes& video, block_coding_reference::TPlayerPictures& pictures,
                ReferencePlay& play) {
  const int cols = pictures.width / 8;
  const int rows = pictures.height / 8;
  auto fail = [&play](const std::string& why) {
    play.error = why;
    return false;
  };
  // One map byte holds the codes of two blocks: 640 x 480 has 80 * 60 = 4800 blocks and needs 2400
  // bytes. A movie that draws before it has sent a map fails here with size 0.
  if (map.size() != static_cast<std::size_t>(cols * rows / 2)) return fail("map size " + std::to_string(map.size()));
  if (video.size() < 14) return fail("short video_data");
  // The first 14 bytes are stepped over unread; a payload of just 14 leaves no block data.
  const std::uint8_t* data = video.data() + 14;
  int left = static_cast<int>(video.size() - 14);
  try {
    for (int n = 0; n < cols * rows; ++n) {
      // The low half of a byte comes first: 0x21 gives code 1 to the even block and code 2 to the
      // odd one after it.
      const std::uint8_t code = static_cast<std::uint8_t>((n % 2 == 0) ? (map[n / 2] & 15) : (map[n / 2] >> 4));
      // Counted before decoding, so a code whose block throws is in the tally too.
      play.codes_seen[code] += 1;
      // Offset of the block's top left pixel. At width 640, block 81 is row 1, column 1: 8 * 640 +
      // 8 = 5128.
      const int offset = (n / cols) * 8 * pictures.width + (n % cols) * 8;
      const int used = block_coding_reference::decode_block(code, data, left, offset, pictures);
      data += used;
      left -= used;
    }
  } catch (const std::exception& fault) {
    return fail(fault.what());
  }
  // Leftover bytes mean that the codes and the block data disagree about sizes, even if each block
  // decoded without complaint.
  if (left != 0) return fail(std::to_string(left) + " block-data bytes left over");
  return true;
}

}  // namespace

// Stops at the first fault with error set; shown then holds the frames finished before it. Opcodes
// of other types are passed over.
ReferencePlay play_video(const std::vector<Chunk>& chunks) {
  ReferencePlay play;
  // Two pictures drawn alternately: the one drawn into holds the frame two back.
  Bytes pictures[2];
  int cur = 0;
  // Kept across chunks until the next 0x0F replaces it.
  Bytes map;
  for (const auto& chunk : chunks) {
    for (const auto& op : chunk.opcodes) {
      if (op.type == 0x05) {
        if (op.payload.size() != 8) {
          play.error = "surface_alloc size";
          return play;
        }
        // Sizes are stored in blocks of 8 pixels: 80 gives a width of 640.
        play.width = le16(&op.payload[0]) * 8;
        play.height = le16(&op.payload[2]) * 8;
        pictures[0].assign(static_cast<std::size_t>(play.width) * play.height, 0);
        pictures[1] = pictures[0];
      } else if (op.type == 0x0F) {
        map = op.payload;
      } else if (op.type == 0x11) {
        play.pieces += 1;
        if (play.width == 0) {
          play.error = "video_data before surface_alloc";
          return play;
        }
        // The pictures are moved in and back out to avoid copying them for each piece. They must
        // be back before show_frame copies one.
        block_coding_reference::TPlayerPictures drawing{play.width, play.height, std::move(pictures[cur]),
                                                  std::move(pictures[1 - cur])};
        const bool drawn = draw_video(map, op.payload, drawing, play);
        pictures[cur] = std::move(drawing.drawing);
        pictures[1 - cur] = std::move(drawing.previous);
        if (!drawn) return play;
      } else if (op.type == 0x07) {
        play.shown.push_back(pictures[cur]);
        // Pictures swap only when shown. Frame 0 goes into picture 0 and frame 1 into picture 1;
        // frame 2 then draws over picture 0, which still holds frame 0.
        cur = 1 - cur;
      }
    }
  }
  return play;
}

// At 640 x 480 this keeps 307200 of 308224 bytes. A shorter frame is returned whole, so its size
// gives it away in a comparison.
Bytes pal8_indices(const Bytes& frame, int width, int height) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  return Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(std::min(n, frame.size())));
}

namespace {

// A small deterministic generator, so every run builds the same scene.
struct Lcg {
  std::uint32_t state;
  std::uint8_t next() {
    // Unsigned arithmetic wraps at 32 bits by definition. The top byte is used because the low
    // bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
  }
};

void fill_block(Bytes& f, int w, int x0, int y0, int kind, std::uint32_t seed) {
  // The multiplier is odd, so different seeds always start from different states.
  Lcg g{seed * 2654435761u + 17};
  auto px = [&](int x, int y) -> std::uint8_t& { return f[static_cast<std::size_t>(y0 + y) * w + x0 + x]; };
  // b lies 1 to 200 above a, modulo 256, so the two never match: a = 250 and a draw of 20 give
  // 271, stored as 15.
  const std::uint8_t a = g.next(), b = static_cast<std::uint8_t>(a + 1 + g.next() % 200);
  std::uint8_t pal[4] = {a, b, static_cast<std::uint8_t>(b + 7), static_cast<std::uint8_t>(a + 100)};
  std::uint8_t cells[16];
  // Drawn for every kind, so the random pixels below start at the same point of the sequence
  // whatever the kind.
  for (auto& c : cells) c = g.next();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      switch (kind) {
        case 0: px(x, y) = a; break;                                   // one colour
        case 1: px(x, y) = pal[((y / 4) * 2 + x / 4) & 3] + (y >= 4 && x >= 4 ? 3 : 0); break;  // quadrants
        case 2: px(x, y) = cells[(y / 2) * 4 + x / 2]; break;          // 2x2 cells
        case 3: px(x, y) = ((x + y) % 2) ? b : a; break;               // checkerboard
        case 4: px(x, y) = (g.next() & 1) ? b : a; break;              // two colours
        // An odd seed picks from three palette entries, an even one from four.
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
        // The block number alone, without t, so blocks outside the two bands below repeat from
        // frame to frame.
        std::uint32_t seed = static_cast<std::uint32_t>(r * cols + c);
        // A band that flips between two looks every frame: equal to the frame
        // two back, unlike the one before.
        if (r < 2 && c < 8) seed += 100000u * static_cast<std::uint32_t>(t % 2);
        // A band of fresh noise in every frame.
        if (r == rows - 1) seed += 7777u * static_cast<std::uint32_t>(t);
        // Kinds 7 to 15 turn into 0: row 1, column 3 gives 6 and is noise, while column 4 gives 7
        // and is plain.
        fill_block(f, width, c * 8, r * 8, kind >= 7 ? 0 : kind, seed);
      }
    // A 32 x 24 textured sprite moving by (3, 2) a frame.
    Lcg g{4242};
    // The generator restarts in each frame, so the sprite keeps its texture and only its place
    // changes. It is drawn last, over the blocks.
    const int sx = 40 + 3 * t;
    const int sy = 40 + 2 * t;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < 32; ++x) {
        // Drawn before the bounds test, so clipping at an edge does not shift the rest of the
        // texture.
        const std::uint8_t v = g.next();
        if (sx + x < width && sy + y < height) f[static_cast<std::size_t>(sy + y) * width + sx + x] = v;
      }
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Bytes> noise_frames(int width, int height, int frames, std::uint32_t seed) {
  std::vector<Bytes> out;
  // One generator runs through all frames; restarting it inside the loop would make them
  // identical.
  Lcg g{seed};
  for (int t = 0; t < frames; ++t) {
    Bytes f(static_cast<std::size_t>(width) * height);
    for (auto& v : f) v = g.next();
    out.push_back(std::move(f));
  }
  return out;
}

// Flipping twice restores the picture, which must hold at least width * height bytes.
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
  // Pairs may come in any order and unknown keys are ignored. A missing file leaves the sizes at
  // 0, which the check below refuses.
  while (info >> key >> value) {
    if (key == "width") width = value;
    if (key == "height") height = value;
    if (key == "frames") count = value;
  }
  const Bytes video = test_support::read_file(dump + "/video.pal8");
  const std::size_t picture = static_cast<std::size_t>(width * height);
  const std::size_t record = picture + 768;  // indices, then the palette
  // The exact size is what lets the loop below copy without bounds checks: at 640 x 480 each
  // record is 307200 + 768 = 307968 bytes.
  if (width <= 0 || height <= 0 || video.size() != record * static_cast<std::size_t>(count)) {
    error = "tovel's dump does not hold its frames";
    return false;
  }
  for (std::size_t at = 0; at < video.size(); at += record)
    frames.emplace_back(video.begin() + static_cast<std::ptrdiff_t>(at),
                        video.begin() + static_cast<std::ptrdiff_t>(at + picture));
  return true;
}

}  // namespace movie_chunks_kit
