// The stream headers of an AVI file, read from the file itself: FFmpeg does
// not hand them out as the file stores them.
#include "input/media_input.h"

#include <cstring>
#include <fstream>

namespace {

// Each byte is widened to 32 bits before its shift, so a top byte of 0x80 or more never reaches
// the sign bit of an int.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

bool same_code(const unsigned char* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

}  // namespace

// Streams are counted from zero within their kind: with "vids" and 1, the second video stream is
// returned, whatever other streams lie between.
std::optional<TAviStreamHeader> read_avi_stream_header(const std::string& path, const char kind[4],
                                                       int number) {
  std::ifstream file(path, std::ios::binary);
  unsigned char head[12];
  if (!file.read(reinterpret_cast<char*>(head), 12)) return std::nullopt;
  if (!same_code(head, "RIFF") || !same_code(head + 8, "AVI ")) return std::nullopt;
  // The header list comes first in every AVI; read chunks until it is found.
  std::vector<unsigned char> list;
  // At most 64 chunks are looked at; if none is the header list, the list stays empty, the walk
  // below does not run and the result is nullopt.
  for (int guard = 0; guard < 64 && list.empty(); ++guard) {
    unsigned char chunk[12];
    if (!file.read(reinterpret_cast<char*>(chunk), 8)) return std::nullopt;
    std::uint32_t size = le32(chunk + 4);
    if (same_code(chunk, "LIST")) {
      if (!file.read(reinterpret_cast<char*>(chunk + 8), 4)) return std::nullopt;
      if (same_code(chunk + 8, "hdrl")) {
        // The size counts the four-byte list type already read, hence the lower bound; the upper
        // one limits the allocation to 64 MiB.
        if (size < 4 || size > (64u << 20)) return std::nullopt;
        list.resize(size - 4);
        if (!file.read(reinterpret_cast<char*>(list.data()), static_cast<std::streamsize>(list.size())))
          return std::nullopt;
        break;
      }
      if (size < 4) return std::nullopt;
      // Chunks are padded to an even length: for a size of 7, three bytes remain after the type
      // and one pad byte follows, so 4 are skipped.
      file.seekg(static_cast<std::streamoff>(size - 4 + (size & 1)), std::ios::cur);
    } else {
      file.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
  }
  // Walk the stream lists ("strl") of the header list; each begins with "strh".
  int seen = 0;
  std::size_t pos = 0;
  while (pos + 8 <= list.size()) {
    std::uint32_t size = le32(&list[pos + 4]);
    std::size_t body = pos + 8;
    // The loop condition keeps body within the list, so this subtraction cannot wrap; a chunk
    // running past the end stops the walk.
    if (size > list.size() - body) break;
    // The least size is the "strl" type, the eight-byte chunk head and 56 header bytes, which
    // keeps every strh index below inside the list.
    if (same_code(&list[pos], "LIST") && size >= 4 + 8 + 56 && same_code(&list[body], "strl") &&
        same_code(&list[body + 4], "strh")) {
      const unsigned char* strh = &list[body + 12];
      std::uint32_t strh_size = le32(&list[body + 8]);
      if (strh_size >= 48 && strh_size <= size - 12 && same_code(strh, kind)) {
        if (seen == number) {
          TAviStreamHeader h;
          h.handler = le32(strh + 4);
          h.initial_frames = le32(strh + 16);
          h.scale = le32(strh + 20);
          h.rate = le32(strh + 24);
          h.start = le32(strh + 28);
          h.length = le32(strh + 32);
          h.suggested_buffer_size = le32(strh + 36);
          // The frame rectangle fills bytes 48 to 55; a shorter header leaves both fields as
          // TAviStreamHeader initialises them.
          if (strh_size >= 56) {
            h.frame_right = static_cast<std::int16_t>(strh[52] | strh[53] << 8);
            h.frame_bottom = static_cast<std::int16_t>(strh[54] | strh[55] << 8);
          }
          return h;
        }
        ++seen;
      }
    }
    pos = body + size + (size & 1);
  }
  return std::nullopt;
}
