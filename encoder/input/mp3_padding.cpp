#include "input/mp3_padding.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {

constexpr std::int64_t layer3_decoder_delay = 529;

std::uint32_t big_endian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

std::optional<TMp3Padding> mp3_padding_of(const std::vector<std::uint8_t>& head) {
  std::size_t at = 0;
  if (head.size() >= 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
    // An ID3v2 tag: ten bytes of header, a size of 4 x 7 bits, a footer when flagged.
    const std::size_t size = std::size_t{head[6] & 0x7Fu} << 21 | std::size_t{head[7] & 0x7Fu} << 14 |
                             std::size_t{head[8] & 0x7Fu} << 7 | (head[9] & 0x7Fu);
    at = 10 + size + ((head[5] & 0x10) != 0 ? 10 : 0);
  }
  if (at + 4 > head.size()) return std::nullopt;
  const std::uint8_t* frame = head.data() + at;
  // Frame sync (11 bits), layer III (layer bits 01), a sample rate index that exists.
  if (frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 || (frame[1] & 0x06) != 0x02) return std::nullopt;
  const int version = (frame[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  const int rate_index = (frame[2] >> 2) & 3;
  if (version == 1 || rate_index == 3) return std::nullopt;
  static const std::uint32_t mpeg1_rates[3] = {44100, 48000, 32000};
  const std::uint32_t rate = mpeg1_rates[rate_index] / (version == 3 ? 1 : version == 2 ? 2 : 4);
  const bool mono = (frame[3] >> 6) == 3;
  const std::size_t side_info = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
  const std::int64_t samples_per_frame = version == 3 ? 1152 : 576;
  std::size_t p = at + 4 + side_info;
  if (p + 8 > head.size() ||
      (std::memcmp(head.data() + p, "Xing", 4) != 0 && std::memcmp(head.data() + p, "Info", 4) != 0))
    return std::nullopt;
  const std::uint32_t flags = big_endian32(head.data() + p + 4);
  p += 8;
  std::int64_t frames = -1;
  if ((flags & 1) != 0) {
    if (p + 4 > head.size()) return std::nullopt;
    frames = big_endian32(head.data() + p);
    p += 4;
  }
  if ((flags & 2) != 0) p += 4;    // byte count
  if ((flags & 4) != 0) p += 100;  // seek table
  if ((flags & 8) != 0) p += 4;    // quality
  // The LAME tag: the encoder's name (LAME, or FFmpeg's libraries that write it), then the delays at byte 21.
  if (p + 24 > head.size()) return std::nullopt;
  const std::uint8_t* tag = head.data() + p;
  if (std::memcmp(tag, "LAME", 4) != 0 && std::memcmp(tag, "Lavf", 4) != 0 && std::memcmp(tag, "Lavc", 4) != 0)
    return std::nullopt;
  const std::uint32_t delays = std::uint32_t{tag[21]} << 16 | std::uint32_t{tag[22]} << 8 | tag[23];
  const std::int64_t delay = delays >> 12, padding = delays & 0xFFF;
  TMp3Padding result;
  result.leading = delay + layer3_decoder_delay;
  result.sample_rate = rate;
  if (frames >= 0) result.length = std::max<std::int64_t>(frames * samples_per_frame - delay - padding, 0);
  return result;
}

std::optional<TMp3Padding> read_mp3_padding(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(10);
  in.read(reinterpret_cast<char*>(head.data()), 10);
  if (in.gcount() == 10 && std::memcmp(head.data(), "ID3", 3) == 0) {
    // Past a tag of any size (cover pictures make them large): the first frame follows it.
    const std::streamoff size = std::streamoff{head[6] & 0x7F} << 21 | std::streamoff{head[7] & 0x7F} << 14 |
                                std::streamoff{head[8] & 0x7F} << 7 | (head[9] & 0x7F);
    in.seekg(10 + size + ((head[5] & 0x10) != 0 ? 10 : 0));
  } else {
    in.seekg(0);
  }
  head.assign(64 * 1024, 0);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return mp3_padding_of(head);
}
