/*
 * Builds AVI files byte by byte in a Bytes buffer, edits header fields of finished files, and
 * pulls comparison data out of WAVE files and ffmpeg. The writer nests chunks: begin_chunk
 * reserves a size field, the contents are appended, and end_chunk fills the size in, so an inner
 * chunk must be ended before the one around it. Pictures come in top row first and are turned
 * bottom row first on the way out. The patch functions rewrite the file on disk and rely on the
 * field order that write_avi_8bit also uses.
 */
#include "video_source_test_kit.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "little_endian.h"

namespace video_source_kit {

namespace {

using little_endian::put16;
using little_endian::put32;

void put_code(Bytes& out, const char* code) { out.insert(out.end(), code, code + 4); }
void set32(Bytes& out, std::size_t at, std::uint32_t v) { little_endian::store32(&out[at], v); }

// Begins a chunk; returns where its size goes.
std::size_t begin_chunk(Bytes& out, const char* code) {
  // The size is 0 until end_chunk. The place is returned as an index because a pointer would
  // dangle once out grows and reallocates.
  put_code(out, code);
  put32(out, 0);
  return out.size() - 4;
}
// The size leaves out the code, the size field and the pad byte, which is added only after the
// size is stored. With size_at 4 and 3 data bytes, out holds 11 bytes: the size is 11 - 4 - 4 = 3,
// then one zero makes the length even for the next chunk.
void end_chunk(Bytes& out, std::size_t size_at) {
  set32(out, size_at, static_cast<std::uint32_t>(out.size() - size_at - 4));
  if (out.size() & 1) out.push_back(0);
}

// Codes each row as (count, index) pairs: 5 5 5 7 becomes 3 5 1 7. A count is one byte, so 300
// equal pixels split into 255 and 45. It is at least 1, which keeps pairs apart from the markers
// that start with 0.
Bytes rle8_rows(const Bytes& frame, int width, int height) {
  Bytes out;
  for (int y = height - 1; y >= 0; --y) {  // bottom row first
    const std::uint8_t* row = &frame[static_cast<std::size_t>(y) * width];
    int x = 0;
    while (x < width) {
      int run = 1;
      while (x + run < width && run < 255 && row[x + run] == row[x]) ++run;
      out.push_back(static_cast<std::uint8_t>(run));
      out.push_back(row[x]);
      x += run;
    }
    out.push_back(0);
    out.push_back(y == 0 ? 1 : 0);  // end of line, or end of bitmap after the last
  }
  return out;
}

Bytes plain_rows(const Bytes& frame, int width, int height) {
  // Rows are padded to a multiple of 4 bytes, so width 5 takes 8. The padding keeps the zeros out
  // was filled with.
  const int stride = (width + 3) / 4 * 4;
  Bytes out(static_cast<std::size_t>(stride) * height, 0);
  for (int y = 0; y < height; ++y)
    std::memcpy(&out[static_cast<std::size_t>(height - 1 - y) * stride], &frame[static_cast<std::size_t>(y) * width],
                static_cast<std::size_t>(width));
  return out;
}

}  // namespace

// Needs fps above 0, at least one palette, and width x height bytes in each frame that is not
// empty.
void write_avi_8bit(const std::string& path, int width, int height, int fps, const std::vector<Bytes>& frames,
                    const std::vector<std::vector<TRgb>>& palettes, bool rle) {
  Bytes out;
  std::size_t riff = begin_chunk(out, "RIFF");
  put_code(out, "AVI ");
  std::size_t hdrl = begin_chunk(out, "LIST");
  put_code(out, "hdrl");
  std::size_t avih = begin_chunk(out, "avih");
  // Whole microseconds per frame, rounded down: 15 fps gives 66666. The stream header below holds
  // the exact rate as fps over 1.
  put32(out, 1000000 / fps);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0x10);  // has an index
  put32(out, static_cast<std::uint32_t>(frames.size()));
  put32(out, 0);
  put32(out, 1);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));
  for (int i = 0; i < 4; ++i) put32(out, 0);
  end_chunk(out, avih);
  std::size_t strl = begin_chunk(out, "LIST");
  put_code(out, "strl");
  std::size_t strh = begin_chunk(out, "strh");
  put_code(out, "vids");
  if (rle)
    put_code(out, "mrle");
  else
    put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put32(out, 1);
  put32(out, static_cast<std::uint32_t>(fps));
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(frames.size()));
  put32(out, 0);
  put32(out, 0xFFFFFFFF);
  put32(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(width));
  put16(out, static_cast<std::uint32_t>(height));
  end_chunk(out, strh);
  std::size_t strf = begin_chunk(out, "strf");
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  // A positive height declares the rows bottom first, as both row writers store them.
  put32(out, static_cast<std::uint32_t>(height));
  put16(out, 1);
  put16(out, 8);
  put32(out, rle ? 1 : 0);
  put32(out, static_cast<std::uint32_t>((width + 3) / 4 * 4 * height));
  put32(out, 0);
  put32(out, 0);
  put32(out, 256);
  put32(out, 0);
  for (int i = 0; i < 256; ++i) {
    TRgb c = i < static_cast<int>(palettes[0].size()) ? palettes[0][i] : TRgb{0, 0, 0};
    // Blue comes first here, but red comes first in the palette-change chunk below.
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  end_chunk(out, strf);
  end_chunk(out, strl);
  end_chunk(out, hdrl);

  std::size_t movi = begin_chunk(out, "LIST");
  // Index offsets count from the "movi" code, not from the file start, so the first chunk inside
  // has offset 4.
  const std::size_t movi_code = out.size();
  put_code(out, "movi");
  struct Entry {
    char code[4];
    std::uint32_t flags, offset, size;
  };
  std::vector<Entry> index;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // Frame 0 has its palette in the stream format. Frames past the end of palettes keep the last
    // one.
    if (f > 0 && f < palettes.size()) {
      const auto& before = palettes[f - 1];
      const auto& now = palettes[f];
      // Palettes of different sizes count as changed at once, which also keeps the loop from
      // indexing past the shorter one.
      bool changed = before.size() != now.size();
      for (std::size_t i = 0; !changed && i < now.size(); ++i)
        changed = before[i].r != now[i].r || before[i].g != now[i].g || before[i].b != now[i].b;
      if (changed) {
        std::size_t at = out.size();
        std::size_t pc = begin_chunk(out, "00pc");
        out.push_back(0);  // first entry
        out.push_back(0);  // 256 entries
        put16(out, 0);
        for (int i = 0; i < 256; ++i) {
          TRgb c = i < static_cast<int>(now.size()) ? now[i] : TRgb{0, 0, 0};
          out.push_back(c.r);
          out.push_back(c.g);
          out.push_back(c.b);
          out.push_back(0);
        }
        end_chunk(out, pc);
        index.push_back({{'0', '0', 'p', 'c'}, 0x100, static_cast<std::uint32_t>(at - movi_code),
                         static_cast<std::uint32_t>(4 + 1024)});
      }
    }
    // An empty frame is a dropped one: a chunk without data.
    Bytes data = frames[f].empty() ? Bytes{}
                 : rle             ? rle8_rows(frames[f], width, height)
                                   : plain_rows(frames[f], width, height);
    // Taken before begin_chunk, so that the index points at the chunk's code rather than its data.
    std::size_t at = out.size();
    std::size_t chunk = begin_chunk(out, rle ? "00dc" : "00db");
    out.insert(out.end(), data.begin(), data.end());
    end_chunk(out, chunk);
    index.push_back({{'0', '0', rle ? 'd' : 'd', rle ? 'c' : 'b'}, 0x10, static_cast<std::uint32_t>(at - movi_code),
                     static_cast<std::uint32_t>(data.size())});
  }
  end_chunk(out, movi);
  std::size_t idx1 = begin_chunk(out, "idx1");
  for (const Entry& e : index) {
    out.insert(out.end(), e.code, e.code + 4);
    put32(out, e.flags);
    put32(out, e.offset);
    put32(out, e.size);
  }
  end_chunk(out, idx1);
  end_chunk(out, riff);
  test_support::write_file(path, out);
}

// Width 20 and height 10 give W 32, H 16, x0 6 and y0 3, so the top row lands in memory row 15 - 3
// = 12. When the padding is odd, the extra column goes right and the extra row goes to the bottom.
// The border stays zero.
Bytes work_picture_of(const Bytes& bgr_top_down, int width, int height) {
  const int W = ((width - 1) / 16 + 1) * 16;
  const int H = ((height - 1) / 8 + 1) * 8;
  const int x0 = (W - width) / 2;
  const int y0 = (H - height) / 2;
  Bytes picture(static_cast<std::size_t>(W) * H * 3, 0);
  for (int y = 0; y < height; ++y) {
    const int memory_row = H - 1 - (y0 + y);
    std::memcpy(&picture[(static_cast<std::size_t>(memory_row) * W + x0) * 3],
                &bgr_top_down[static_cast<std::size_t>(y) * width * 3], static_cast<std::size_t>(width) * 3);
  }
  return picture;
}

namespace {

// Writes value at field_offset of the first video stream header.
void patch_video_header(const std::string& path, std::size_t field_offset, std::uint32_t value) {
  Bytes file = test_support::read_file(path);
  // Searches byte by byte instead of walking the chunks. Checking "vids" after the size field
  // skips headers of other streams, and the 64-byte margin keeps the write inside the file for
  // field offsets up to 52.
  for (std::size_t i = 0; i + 64 < file.size(); ++i) {
    if (std::memcmp(&file[i], "strh", 4) == 0 && std::memcmp(&file[i + 8], "vids", 4) == 0) {
      set32(file, i + 8 + field_offset, value);
      test_support::write_file(path, file);
      return;
    }
  }
  throw std::runtime_error("no video stream header in " + path);
}

}  // namespace

void patch_avi_video_rate(const std::string& path, std::uint32_t scale, std::uint32_t rate) {
  // Offsets count from the "vids" code: five 32-bit fields, that code included, precede the scale,
  // and the rate, start and length follow it.
  patch_video_header(path, 20, scale);
  patch_video_header(path, 24, rate);
}

void patch_avi_video_start(const std::string& path, std::uint32_t start) { patch_video_header(path, 28, start); }

void patch_avi_video_length(const std::string& path, std::uint32_t length) {
  patch_video_header(path, 32, length);
  Bytes file = test_support::read_file(path);
  for (std::size_t i = 0; i + 32 < file.size(); ++i)
    if (std::memcmp(&file[i], "avih", 4) == 0) {
      // The 8 skips the code and size, the 16 the four 32-bit fields before the count.
      set32(file, i + 8 + 16, length);  // total frames
      test_support::write_file(path, file);
      return;
    }
}

Bytes wave_data(const std::string& path) {
  Bytes file = test_support::read_file(path);
  // Skips "RIFF", the size and "WAVE".
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::uint32_t size = test_support::le32(&file[at + 4]);
    if (std::memcmp(&file[at], "data", 4) == 0) {
      // Cut at the file's end, so a header that claims more data than was written still yields
      // what is there.
      std::size_t end = std::min(file.size(), at + 8 + size);
      return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8), file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

Bytes ffmpeg_output(const std::vector<std::string>& args) {
  // -nostdin keeps ffmpeg from consuming the test's input, and -v error leaves only errors in the
  // text of the exception.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::CommandResult r = test_support::run(argv);
  if (r.exit_status != 0) throw std::runtime_error("ffmpeg failed: " + r.err);
  return Bytes(r.out.begin(), r.out.end());
}

}  // namespace video_source_kit
