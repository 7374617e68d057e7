// The boxes of an MP4 file's "moov", read for the edit list of a track.
#include "input/mp4_edit_list.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

std::uint64_t big_endian(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
  return v;
}

// The boxes directly inside [begin, end): each one's type, payload start
// and payload end, handed to visit until it returns true.
template <class TVisit>
void for_each_box(const std::uint8_t* begin, const std::uint8_t* end, TVisit visit) {
  while (end - begin >= 8) {
    std::uint64_t size = big_endian(begin, 4);
    std::size_t header = 8;
    if (size == 1 && end - begin >= 16) {
      size = big_endian(begin + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = static_cast<std::uint64_t>(end - begin);
    }
    if (size < header || size > static_cast<std::uint64_t>(end - begin)) return;
    if (visit(std::string(reinterpret_cast<const char*>(begin + 4), 4), begin + header, begin + size)) return;
    begin += size;
  }
}

// The edit list's start of an MP4 track: the media time (seconds) at which
// its presentation begins, and the empty time (seconds) presented before
// it. An edit list moves B-frame reordering and an encoder's priming out of view.
struct TTrackEdit {
  double media_start = 0;
  double delay = 0;
};

// The edit of the first track of that handler ("vide", "soun"); all zero
// without an edit list.
TTrackEdit track_edit(const std::vector<std::uint8_t>& moov, const char* handler) {
  double movie_scale = 0;
  TTrackEdit edit;
  for_each_box(moov.data(), moov.data() + moov.size(),
               [&](const std::string& type, const std::uint8_t* b, const std::uint8_t* e) {
                 if (type == "mvhd" && e - b >= 20)
                   movie_scale = static_cast<double>(big_endian(b + (b[0] == 1 ? 20 : 12), 4));
                 if (type != "trak") return false;
                 std::string kind;
                 double media_scale = 0, empty = 0, media_start = 0;
                 bool edited = false;
                 for_each_box(b, e, [&](const std::string& t, const std::uint8_t* tb, const std::uint8_t* te) {
                   if (t == "mdia") {
                     for_each_box(tb, te, [&](const std::string& m, const std::uint8_t* mb, const std::uint8_t* me) {
                       if (m == "hdlr" && me - mb >= 12) kind.assign(reinterpret_cast<const char*>(mb + 8), 4);
                       if (m == "mdhd" && me - mb >= 24)
                         media_scale = static_cast<double>(big_endian(mb + (mb[0] == 1 ? 20 : 12), 4));
                       return false;
                     });
                   }
                   if (t == "edts") {
                     for_each_box(tb, te, [&](const std::string& m, const std::uint8_t* mb, const std::uint8_t* me) {
                       if (m != "elst" || me - mb < 8) return false;
                       const int wide = mb[0] == 1 ? 8 : 4;
                       const std::uint64_t count = big_endian(mb + 4, 4);
                       const std::uint8_t* entry = mb + 8;
                       for (std::uint64_t k = 0; k < count && me - entry >= 2 * wide + 4; ++k, entry += 2 * wide + 4) {
                         const std::uint64_t duration = big_endian(entry, wide);
                         const std::uint64_t raw_time = big_endian(entry + wide, wide);
                         const bool is_empty = wide == 8 ? raw_time == ~std::uint64_t{0} : raw_time == 0xFFFFFFFFu;
                         if (is_empty) {
                           empty += static_cast<double>(duration);
                           continue;
                         }
                         media_start = static_cast<double>(raw_time);
                         edited = true;
                         break;
                       }
                       return true;
                     });
                   }
                   return false;
                 });
                 if (kind != handler || !edited || media_scale <= 0) return false;
                 edit.media_start = media_start / media_scale;
                 edit.delay = movie_scale > 0 ? empty / movie_scale : 0.0;
                 return true;
               });
  return edit;
}

}  // namespace

double presented_seconds(const std::wstring& path, const char* handler, double first_seconds) {
  std::ifstream file(path.c_str(), std::ios::binary);
  std::uint8_t head[16];
  std::vector<std::uint8_t> moov;
  while (moov.empty() && file.read(reinterpret_cast<char*>(head), 8)) {
    std::uint64_t size = big_endian(head, 4);
    std::uint64_t header = 8;
    if (size == 1) {
      if (!file.read(reinterpret_cast<char*>(head + 8), 8)) break;
      size = big_endian(head + 8, 8);
      header = 16;
    }
    if (size < header) break;
    if (std::memcmp(head + 4, "moov", 4) == 0) {
      if (size - header > (64u << 20)) break;
      moov.resize(static_cast<std::size_t>(size - header));
      if (!file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moov.size()))) moov.clear();
      break;
    }
    file.seekg(static_cast<std::streamoff>(size - header), std::ios::cur);
  }
  if (moov.empty()) return first_seconds;
  const TTrackEdit edit = track_edit(moov, handler);
  // Within a millisecond of the edit's media time: the reader gave media times.
  if (edit.media_start > 0 && std::fabs(first_seconds - edit.media_start) < 0.001)
    return first_seconds - edit.media_start + edit.delay;
  return first_seconds;
}
