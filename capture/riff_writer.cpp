#include "riff_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace morvix {

namespace {

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put16(out, v);
  put16(out, v >> 16);
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
void put_bytes(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}
std::uint32_t clamp32(std::uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(le16(p)) | static_cast<std::uint32_t>(le16(p + 2)) << 16;
}

// A sequentially written file that can go back to complete a header.
class TFileSink {
 public:
  ~TFileSink() {
    if (file_ != nullptr) std::fclose(file_);
  }
  bool open(const std::string& name) {
    file_ = std::fopen(name.c_str(), "wb");
    if (file_ != nullptr) std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
    return file_ != nullptr;
  }
  std::uint64_t position() const { return position_; }
  bool failed() const { return failed_; }
  void write(const void* data, std::size_t size) {
    if (size == 0 || failed_) return;
    if (std::fwrite(data, 1, size, file_) != size) failed_ = true;
    position_ += size;
  }
  void write(const std::vector<std::uint8_t>& bytes) { write(bytes.data(), bytes.size()); }
  void write32(std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    write(b, 4);
  }
  void zeros(std::size_t count) {
    static const std::uint8_t kZero[4096] = {};
    while (count > 0) {
      const std::size_t n = std::min(count, sizeof kZero);
      write(kZero, n);
      count -= n;
    }
  }
  // Overwrites bytes at an earlier place and comes back to the end.
  void patch(std::uint64_t at, const void* data, std::size_t size) {
    if (failed_) return;
    if (fseeko(file_, static_cast<off_t>(at), SEEK_SET) != 0 || std::fwrite(data, 1, size, file_) != size ||
        fseeko(file_, static_cast<off_t>(position_), SEEK_SET) != 0)
      failed_ = true;
  }
  void patch32(std::uint64_t at, std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    patch(at, b, 4);
  }
  bool finish() {
    if (file_ == nullptr) return !failed_;
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
  }

 private:
  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;
  bool failed_ = false;
};

bool valid_video_format(const std::uint8_t* format, std::size_t size) {
  if (format == nullptr || size < 40) return false;
  const auto width = static_cast<std::int32_t>(le32(format + 4));
  const auto height = static_cast<std::int32_t>(le32(format + 8));
  return le32(format) >= 40 && width > 0 && height != 0;
}

// ---------------------------------------------------------------------------
// AVI, with OpenDML past the RIFF limit.
//
// Layout: RIFF 'AVI ' { LIST 'hdrl' (written at close into a reserved area,
// padded by JUNK), LIST 'movi' { chunks, [ix## indexes] }, idx1 }, then, past
// the limit, RIFF 'AVIX' { LIST 'movi' { chunks, ix## indexes } } ... The
// header area is reserved up front because streams appear lazily and their
// lengths are only known at the end.
// ---------------------------------------------------------------------------
constexpr std::uint64_t kHeaderAreaStart = 12;
constexpr std::uint64_t kHeaderAreaSize = 12288;
constexpr std::size_t kMaxStreams = 2;
constexpr std::size_t kMaxFormatSize = 1024;
constexpr std::size_t kSuperIndexEntries = 256;  // 256 RIFFs of 1 GiB
constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

class TAviFile final : public TMediaFile {
 public:
  TAviFile(std::uint64_t riff_limit) : riff_limit_(riff_limit) {}

  bool open(const std::string& name) {
    if (!file_.open(name)) return false;
    begin_riff(make_fourcc("AVI "));
    return !file_.failed();
  }

  std::int32_t create_stream(const TStreamInfo& info, int& stream) override {
    if (closed_ || streams_.size() >= kMaxStreams) return AVIERR_UNSUPPORTED;
    if ((info.type != kStreamTypeVideo && info.type != kStreamTypeAudio) || info.scale == 0 || info.rate == 0)
      return AVIERR_BADPARAM;
    TStream s;
    s.info = info;
    const unsigned n = static_cast<unsigned>(streams_.size());
    const char digits[3] = {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10), 0};
    // "00db": an uncompressed DIB frame; "01wb": wave bytes.
    const char data_code[5] = {digits[0], digits[1], info.type == kStreamTypeVideo ? 'd' : 'w', 'b', 0};
    const char index_code[5] = {'i', 'x', digits[0], digits[1], 0};
    s.chunk_id = make_fourcc(data_code);
    s.index_id = make_fourcc(index_code);
    streams_.push_back(std::move(s));
    stream = static_cast<int>(n);
    return AVIERR_OK;
  }

  std::int32_t set_format(int stream, std::int32_t position, const std::uint8_t* format,
                          std::size_t size) override {
    if (closed_ || stream < 0 || stream >= static_cast<int>(streams_.size())) return AVIERR_BADPARAM;
    TStream& s = streams_[stream];
    const bool valid = s.info.type == kStreamTypeVideo ? valid_video_format(format, size)
                                                        : valid_wave_format(format, size);
    if (!valid || size > kMaxFormatSize) return AVIERR_BADFORMAT;
    // Uncompressed frames carry no palette, so a format can only be given
    // before the stream's first sample.
    if (position > 0 && s.length > 0) return AVIERR_UNSUPPORTED;
    s.format.assign(format, format + size);
    return AVIERR_OK;
  }

  std::int32_t write(int stream, std::int32_t position, std::int32_t samples, const std::uint8_t* data,
                     std::int32_t bytes, bool key_frame) override {
    if (closed_ || stream < 0 || stream >= static_cast<int>(streams_.size()) || position < 0 || samples < 0 ||
        bytes < 0 || (bytes > 0 && data == nullptr))
      return AVIERR_BADPARAM;
    TStream& s = streams_[stream];
    if (s.info.sample_size == 0) {
      // One chunk a frame: frame N lands at position N; skipped positions stay empty.
      if (position < s.length) return AVIERR_BADPARAM;
      while (s.length < position) {
        if (const std::int32_t e = write_chunk(stream, nullptr, 0, false, 1)) return e;
        ++s.length;
      }
      if (const std::int32_t e = write_chunk(stream, data, static_cast<std::uint32_t>(bytes), key_frame, 1))
        return e;
      s.length = position + 1;
    } else {
      if (const std::int32_t e =
              write_chunk(stream, data, static_cast<std::uint32_t>(bytes), true, static_cast<std::uint32_t>(samples)))
        return e;
      s.length = std::max<std::int64_t>(s.length, std::int64_t{position} + samples);
    }
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  std::int32_t close() override {
    if (closed_) return AVIERR_OK;
    closed_ = true;
    const bool odml = riff_count_ > 1;
    std::int32_t result = finish_riff(odml);
    if (result == AVIERR_OK) result = write_headers(odml);
    if (!file_.finish() && result == AVIERR_OK) result = AVIERR_FILEWRITE;
    return result;
  }

 private:
  struct TChunk {
    int stream;
    std::uint64_t offset;  // of the chunk header
    std::uint32_t size;
    bool key;
    std::uint32_t duration;
  };
  struct TSuperEntry {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t duration;
  };
  struct TStream {
    TStreamInfo info;
    std::vector<std::uint8_t> format;
    std::uint32_t chunk_id = 0;
    std::uint32_t index_id = 0;
    std::int64_t length = 0;  // positions (video) or samples (sound)
    std::int64_t first_riff_length = -1;
    std::uint32_t max_chunk = 0;
    std::vector<TSuperEntry> super;
  };

  void begin_riff(std::uint32_t form) {
    riff_start_ = file_.position();
    file_.write32(make_fourcc("RIFF"));
    file_.write32(0);
    file_.write32(form);
    if (riff_count_ == 1 && riff_start_ == 0) {
      // Placeholder for the headers: one JUNK chunk until close.
      file_.write32(make_fourcc("JUNK"));
      file_.write32(static_cast<std::uint32_t>(kHeaderAreaSize - 8));
      file_.zeros(kHeaderAreaSize - 8);
    }
    movi_start_ = file_.position();
    file_.write32(make_fourcc("LIST"));
    file_.write32(0);
    file_.write32(make_fourcc("movi"));
    chunks_.clear();
  }

  // Bytes the indexes of the current RIFF need with one more chunk: idx1 and
  // the ix## chunks, so that a RIFF stays inside the limit with its indexes.
  std::uint64_t index_reserve() const {
    const std::uint64_t n = chunks_.size() + 1;
    return 8 + 24 * n + 32 * streams_.size();
  }

  std::int32_t write_chunk(int stream, const std::uint8_t* data, std::uint32_t size, bool key,
                           std::uint32_t duration) {
    const std::uint64_t padded = size + (size & 1u);
    if (!chunks_.empty() && file_.position() + 8 + padded + index_reserve() - riff_start_ > riff_limit_) {
      if (riff_count_ >= kSuperIndexEntries) return AVIERR_FILEWRITE;
      if (const std::int32_t e = finish_riff(true)) return e;
      ++riff_count_;
      begin_riff(make_fourcc("AVIX"));
    }
    chunks_.push_back({stream, file_.position(), size, key, duration});
    TStream& s = streams_[stream];
    s.max_chunk = std::max(s.max_chunk, size);
    file_.write32(s.chunk_id);
    file_.write32(size);
    file_.write(data, size);
    if (size & 1u) file_.zeros(1);
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  // Ends the current RIFF: its ix## indexes (OpenDML), its movi size, idx1 in
  // the first RIFF, and the RIFF size.
  std::int32_t finish_riff(bool odml) {
    if (odml) {
      for (std::size_t si = 0; si < streams_.size(); ++si) {
        TStream& s = streams_[si];
        std::vector<std::uint8_t> ix;
        std::uint32_t entries = 0, duration = 0;
        for (const TChunk& c : chunks_) {
          if (c.stream != static_cast<int>(si)) continue;
          put32(ix, static_cast<std::uint32_t>(c.offset + 8 - movi_start_));
          put32(ix, c.size | (c.key ? 0u : 0x80000000u));
          ++entries;
          duration += c.duration;
        }
        if (entries == 0) continue;
        std::vector<std::uint8_t> head;
        put32(head, s.index_id);
        put32(head, static_cast<std::uint32_t>(24 + ix.size()));
        put16(head, 2);       // longs per entry
        head.push_back(0);    // sub type
        head.push_back(1);    // AVI_INDEX_OF_CHUNKS
        put32(head, entries);
        put32(head, s.chunk_id);
        put64(head, movi_start_);
        put32(head, 0);
        s.super.push_back({file_.position(), static_cast<std::uint32_t>(head.size() + ix.size()), duration});
        file_.write(head);
        file_.write(ix);
      }
    }
    file_.patch32(movi_start_ + 4, static_cast<std::uint32_t>(file_.position() - movi_start_ - 8));
    if (riff_count_ == 1) {
      for (TStream& s : streams_) s.first_riff_length = s.length;
      std::vector<std::uint8_t> idx;
      put32(idx, make_fourcc("idx1"));
      put32(idx, static_cast<std::uint32_t>(16 * chunks_.size()));
      for (const TChunk& c : chunks_) {
        put32(idx, streams_[c.stream].chunk_id);
        put32(idx, c.key ? AVIIF_KEYFRAME : 0);
        put32(idx, static_cast<std::uint32_t>(c.offset - movi_start_ - 8));  // from the 'movi' code
        put32(idx, c.size);
      }
      file_.write(idx);
    }
    file_.patch32(riff_start_ + 4, static_cast<std::uint32_t>(file_.position() - riff_start_ - 8));
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  std::vector<std::uint8_t> stream_list(const TStream& s, bool odml) const {
    const std::vector<std::uint8_t>& format =
        !s.format.empty() ? s.format
                          : (!s.info.default_format.empty() ? s.info.default_format
                                                            : std::vector<std::uint8_t>(16, 0));
    std::vector<std::uint8_t> body;
    put32(body, make_fourcc("strl"));
    put32(body, make_fourcc("strh"));
    put32(body, 56);
    put32(body, s.info.type);
    put32(body, s.info.handler);
    put32(body, s.info.flags);
    put16(body, 0);  // priority
    put16(body, 0);  // language
    put32(body, 0);  // initial frames
    put32(body, s.info.scale);
    put32(body, s.info.rate);
    put32(body, 0);  // start
    put32(body, clamp32(static_cast<std::uint64_t>(s.length)));
    put32(body, s.max_chunk);
    put32(body, s.info.quality);
    put32(body, s.info.sample_size);
    put16(body, static_cast<std::uint16_t>(s.info.frame_left));
    put16(body, static_cast<std::uint16_t>(s.info.frame_top));
    put16(body, static_cast<std::uint16_t>(s.info.frame_right));
    put16(body, static_cast<std::uint16_t>(s.info.frame_bottom));
    put32(body, make_fourcc("strf"));
    put32(body, static_cast<std::uint32_t>(format.size()));
    put_bytes(body, format);
    if (format.size() & 1u) body.push_back(0);
    if (odml) {
      put32(body, make_fourcc("indx"));
      put32(body, static_cast<std::uint32_t>(24 + 16 * kSuperIndexEntries));
      put16(body, 4);     // longs per entry
      body.push_back(0);  // sub type
      body.push_back(0);  // AVI_INDEX_OF_INDEXES
      put32(body, static_cast<std::uint32_t>(s.super.size()));
      put32(body, s.chunk_id);
      put32(body, 0);
      put32(body, 0);
      put32(body, 0);
      for (std::size_t i = 0; i < kSuperIndexEntries; ++i) {
        const TSuperEntry e = i < s.super.size() ? s.super[i] : TSuperEntry{0, 0, 0};
        put64(body, e.offset);
        put32(body, e.size);
        put32(body, e.duration);
      }
    }
    std::vector<std::uint8_t> list;
    put32(list, make_fourcc("LIST"));
    put32(list, static_cast<std::uint32_t>(body.size()));
    put_bytes(list, body);
    return list;
  }

  std::int32_t write_headers(bool odml) {
    const TStream* video = nullptr;
    std::uint64_t bytes_per_second = 0;
    std::uint32_t max_chunk = 0;
    for (const TStream& s : streams_) {
      if (s.info.type == kStreamTypeVideo && video == nullptr) video = &s;
      max_chunk = std::max(max_chunk, s.max_chunk);
      const std::uint64_t per_sample = s.info.sample_size ? s.info.sample_size : s.max_chunk;
      bytes_per_second += per_sample * s.info.rate / s.info.scale;
    }
    std::int32_t width = 0, height = 0;
    if (video != nullptr) {
      const std::vector<std::uint8_t>& f = !video->format.empty() ? video->format : video->info.default_format;
      if (f.size() >= 12) {
        width = static_cast<std::int32_t>(le32(f.data() + 4));
        height = std::abs(static_cast<std::int32_t>(le32(f.data() + 8)));
      } else {
        width = video->info.frame_right - video->info.frame_left;
        height = video->info.frame_bottom - video->info.frame_top;
      }
    }
    std::vector<std::uint8_t> body;
    put32(body, make_fourcc("hdrl"));
    put32(body, make_fourcc("avih"));
    put32(body, 56);
    put32(body, video ? clamp32(std::uint64_t{video->info.scale} * 1000000 / video->info.rate) : 0);
    put32(body, clamp32(bytes_per_second));
    put32(body, 0);  // padding granularity
    put32(body, AVIF_HASINDEX);
    const std::int64_t frames = video ? (odml ? video->first_riff_length : video->length) : 0;
    put32(body, clamp32(static_cast<std::uint64_t>(std::max<std::int64_t>(frames, 0))));
    put32(body, 0);  // initial frames
    put32(body, static_cast<std::uint32_t>(streams_.size()));
    put32(body, max_chunk);
    put32(body, static_cast<std::uint32_t>(width));
    put32(body, static_cast<std::uint32_t>(height));
    for (int i = 0; i < 4; ++i) put32(body, 0);
    for (const TStream& s : streams_) put_bytes(body, stream_list(s, odml));
    if (odml) {
      put32(body, make_fourcc("LIST"));
      put32(body, 4 + 8 + 248);
      put32(body, make_fourcc("odml"));
      put32(body, make_fourcc("dmlh"));
      put32(body, 248);
      put32(body, clamp32(static_cast<std::uint64_t>(video ? video->length : 0)));
      for (int i = 0; i < 61; ++i) put32(body, 0);
    }
    std::vector<std::uint8_t> area;
    put32(area, make_fourcc("LIST"));
    put32(area, static_cast<std::uint32_t>(body.size()));
    put_bytes(area, body);
    if (area.size() + 8 > kHeaderAreaSize) return AVIERR_BADSIZE;
    put32(area, make_fourcc("JUNK"));
    put32(area, static_cast<std::uint32_t>(kHeaderAreaSize - area.size() - 4));
    area.resize(kHeaderAreaSize, 0);
    file_.patch(kHeaderAreaStart, area.data(), area.size());
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  TFileSink file_;
  std::uint64_t riff_limit_;
  std::vector<TStream> streams_;
  std::vector<TChunk> chunks_;  // of the current RIFF, in file order
  std::uint64_t riff_start_ = 0;
  std::uint64_t movi_start_ = 0;
  std::size_t riff_count_ = 1;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------
// WAVE: one sound stream; RIFF 'WAVE' { fmt, data }.
// ---------------------------------------------------------------------------
class TWaveFile final : public TMediaFile {
 public:
  bool open(const std::string& name) { return file_.open(name); }

  std::int32_t create_stream(const TStreamInfo& info, int& stream) override {
    if (closed_ || has_stream_ || info.type != kStreamTypeAudio) return AVIERR_UNSUPPORTED;
    has_stream_ = true;
    stream = 0;
    return AVIERR_OK;
  }

  std::int32_t set_format(int stream, std::int32_t, const std::uint8_t* format, std::size_t size) override {
    if (closed_ || !has_stream_ || stream != 0) return AVIERR_BADPARAM;
    if (!valid_wave_format(format, size) || size > kMaxFormatSize) return AVIERR_BADFORMAT;
    if (header_written_ && size != format_.size()) return AVIERR_UNSUPPORTED;
    format_.assign(format, format + size);
    return AVIERR_OK;
  }

  std::int32_t write(int stream, std::int32_t, std::int32_t, const std::uint8_t* data, std::int32_t bytes,
                     bool) override {
    if (closed_ || !has_stream_ || stream != 0 || bytes < 0 || (bytes > 0 && data == nullptr))
      return AVIERR_BADPARAM;
    if (!header_written_) write_header();
    // RIFF sizes are 32 bits.
    if (data_bytes_ + static_cast<std::uint64_t>(bytes) > 0xFFFFFF00u - data_start_) return AVIERR_BADSIZE;
    file_.write(data, static_cast<std::size_t>(bytes));
    data_bytes_ += static_cast<std::uint64_t>(bytes);
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  std::int32_t close() override {
    if (closed_) return AVIERR_OK;
    closed_ = true;
    if (!header_written_) write_header();
    if (data_bytes_ & 1u) file_.zeros(1);
    // The format is written again: it may have been set after the header.
    std::vector<std::uint8_t> head = header_bytes();
    file_.patch(0, head.data(), head.size());
    return file_.finish() ? AVIERR_OK : AVIERR_FILEWRITE;
  }

 private:
  std::vector<std::uint8_t> header_bytes() const {
    const std::vector<std::uint8_t> format = format_.empty() ? std::vector<std::uint8_t>(16, 0) : format_;
    const std::uint32_t fmt_padded = static_cast<std::uint32_t>(format.size() + (format.size() & 1u));
    std::vector<std::uint8_t> h;
    put32(h, make_fourcc("RIFF"));
    put32(h, static_cast<std::uint32_t>(4 + 8 + fmt_padded + 8 + data_bytes_ + (data_bytes_ & 1u)));
    put32(h, make_fourcc("WAVE"));
    put32(h, make_fourcc("fmt "));
    put32(h, static_cast<std::uint32_t>(format.size()));
    put_bytes(h, format);
    if (format.size() & 1u) h.push_back(0);
    put32(h, make_fourcc("data"));
    put32(h, static_cast<std::uint32_t>(data_bytes_));
    return h;
  }

  void write_header() {
    if (format_.empty()) format_.assign(16, 0);  // no valid format was set: it stays zero
    const std::vector<std::uint8_t> h = header_bytes();
    file_.write(h);
    data_start_ = file_.position();
    header_written_ = true;
  }

  TFileSink file_;
  bool has_stream_ = false;
  bool header_written_ = false;
  bool closed_ = false;
  std::vector<std::uint8_t> format_;
  std::uint64_t data_start_ = 0;
  std::uint64_t data_bytes_ = 0;
};

bool has_wave_extension(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

}  // namespace

bool valid_wave_format(const std::uint8_t* format, std::size_t size) {
  if (format == nullptr || size < 16) return false;
  return le16(format) != 0 && le16(format + 2) != 0 && le32(format + 4) != 0 && le16(format + 12) != 0;
}

std::unique_ptr<TMediaFile> create_media_file(const std::string& name, std::int32_t& error,
                                              std::uint64_t riff_limit) {
  error = AVIERR_OK;
  if (has_wave_extension(name)) {
    auto wave = std::make_unique<TWaveFile>();
    if (wave->open(name)) return wave;
  } else {
    auto avi = std::make_unique<TAviFile>(riff_limit);
    if (avi->open(name)) return avi;
  }
  error = AVIERR_FILEOPEN;
  return nullptr;
}

}  // namespace morvix
