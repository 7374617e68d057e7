#include "riff_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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

// The recording's file, written through a buffer of our own: a write failure
// (a full disk, the file size limit) then tells exactly which bytes reached the
// file, so that it can be completed with what it holds.
class TFileSink {
 public:
  bool open(const std::string& name, const TFileIdentity& keep, bool& refused) {
    return file_.open(name, keep, refused, TOpenMode::replacement);
  }
  // The end of what was written, buffered bytes included.
  std::uint64_t position() const { return position_; }
  // Bytes that reached the file; everything below this offset is on disk.
  std::uint64_t durable() const { return durable_; }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  void write(const void* data, std::size_t size) {
    if (size == 0 || data == nullptr || failed()) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    position_ += size;
    if (buffer_.size() >= kBufferSize) flush();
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
  // Overwrites bytes at an earlier place (below position()).
  void patch(std::uint64_t at, const void* data, std::size_t size) {
    if (failed()) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (at < durable_) {
      const std::size_t direct = static_cast<std::size_t>(std::min<std::uint64_t>(size, durable_ - at));
      if (put(at, bytes, direct) != direct) return;
      at += direct;
      bytes += direct;
      size -= direct;
    }
    if (size > 0) std::memcpy(buffer_.data() + (at - durable_), bytes, size);
  }
  void patch32(std::uint64_t at, std::uint32_t v) {
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                         static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    patch(at, b, 4);
  }
  // Writes bytes past the end without making them part of it: the next
  // write() overwrites them.
  void write_beyond(const std::vector<std::uint8_t>& bytes) {
    if (flush()) put(position_, bytes.data(), bytes.size());
  }
  // Hands the buffered bytes to the system: from here on a kill of the
  // process no longer loses them.
  bool flush() {
    if (failed()) return false;
    const std::size_t done = put(durable_, buffer_.data(), buffer_.size());
    durable_ += done;
    buffer_.clear();
    return !failed();
  }
  // After a failure: the file ends at `end` (at most durable()) and takes writes again.
  bool cut_at(std::uint64_t end) {
    buffer_.clear();
    if (!file_.truncate(end)) return false;
    position_ = durable_ = end;
    error_ = 0;
    return true;
  }
  // Nothing of the file is kept.
  void discard() {
    buffer_.clear();
    file_.remove();
  }
  // Closes the file: it takes its final name when it holds what a player
  // plays (`keep`), and is deleted otherwise.
  bool finish(bool keep) {
    flush();
    // A file that could not take its name is whole under its temporary one:
    // no write failed.
    if (!file_.close(keep) && !failed() && file_.kept_as().empty()) error_ = file_.error();
    return !failed();
  }
  const std::string& kept_as() const { return file_.kept_as(); }

 private:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  // Writes at `at`; returns the bytes written, and notes the failure when not all.
  std::size_t put(std::uint64_t at, const std::uint8_t* data, std::size_t size) {
    const std::size_t done = file_.write_at(at, data, size);
    if (done < size) error_ = file_.error() != 0 ? file_.error() : EIO;
    return done;
  }

  TRecordingFile file_;
  std::vector<std::uint8_t> buffer_;  // the bytes from durable_ to position_
  std::uint64_t position_ = 0;
  std::uint64_t durable_ = 0;
  int error_ = 0;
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
// Layout: RIFF 'AVI ' { LIST 'hdrl' (in a reserved area, padded by JUNK),
// LIST 'movi' { chunks, [ix## indexes] }, idx1 }, then, past the limit, RIFF
// 'AVIX' { LIST 'movi' { chunks, ix## indexes } } ... The header area is
// reserved up front because streams appear lazily and their lengths grow.
//
// While recording, the file on disk is kept complete about once a second of
// media (a refresh): headers with the lengths so far, the sizes of the lists,
// and an index of the chunks written. In the first RIFF the index is idx1,
// written past the last chunk, where the next chunks overwrite it; a reader
// that then finds no idx1 behind the movi list reads the chunks in order. In
// an AVIX RIFF the header's super index points at the ix## chunks; those are
// left in the movi list, since a pointer to overwritten bytes would give a
// reader a wrong index, and become JUNK when a later refresh replaces them.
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

  bool open(const std::string& name, const TFileIdentity& keep, bool& refused) {
    if (!file_.open(name, keep, refused)) return false;
    begin_riff(make_fourcc("AVI "));
    return !file_.failed();
  }

  std::int32_t create_stream(const TStreamInfo& info, int& stream) override {
    if (closed_ || streams_.size() >= kMaxStreams) return AVIERR_UNSUPPORTED;
    if ((info.type != kStreamTypeVideo && info.type != kStreamTypeAudio) || info.scale == 0 || info.rate == 0)
      return AVIERR_BADPARAM;
    if (file_.failed()) return AVIERR_FILEWRITE;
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
    // A recording cut short from here on still shows its streams.
    return refresh();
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
    if (file_.failed()) return AVIERR_FILEWRITE;
    s.format.assign(format, format + size);
    return refresh();
  }

  std::int32_t write(int stream, std::int32_t position, std::int32_t samples, const std::uint8_t* data,
                     std::int32_t bytes, bool key_frame) override {
    if (closed_ || stream < 0 || stream >= static_cast<int>(streams_.size()) || position < 0 || samples < 0 ||
        bytes < 0 || (bytes > 0 && data == nullptr))
      return AVIERR_BADPARAM;
    if (file_.failed()) return AVIERR_FILEWRITE;
    TStream& s = streams_[stream];
    if (s.info.sample_size == 0) {
      // One chunk a frame: frame N lands at position N; skipped positions stay empty.
      if (position < s.length) return AVIERR_BADPARAM;
      while (s.length < position)
        if (const std::int32_t e = write_chunk(stream, nullptr, 0, false, 1, s.length + 1)) return e;
      if (const std::int32_t e =
              write_chunk(stream, data, static_cast<std::uint32_t>(bytes), key_frame, 1, std::int64_t{position} + 1))
        return e;
    } else {
      if (const std::int32_t e = write_chunk(stream, data, static_cast<std::uint32_t>(bytes), true,
                                             static_cast<std::uint32_t>(samples),
                                             std::max<std::int64_t>(s.length, std::int64_t{position} + samples)))
        return e;
    }
    if (file_.failed()) return AVIERR_FILEWRITE;
    return refresh_when_due();
  }

  std::int32_t close() override {
    if (closed_) return AVIERR_OK;
    closed_ = true;
    if (!file_.failed()) {
      const std::int32_t result = complete();
      if (result == AVIERR_OK && file_.flush() && file_.finish(holds_media())) return AVIERR_OK;
      if (!file_.failed()) {
        file_.finish(holds_media());
        return result;
      }
    }
    // The disk refused bytes, perhaps only now for the indexes.
    return salvage();
  }

  TMediaTotals totals() const override {
    TMediaTotals t;
    for (const TStream& s : streams_) {
      if (s.info.type == kStreamTypeVideo) t.video_frames = std::max(t.video_frames, s.length);
      else t.sound_bytes += s.bytes;
    }
    return t;
  }

  int write_errno() const override { return write_errno_ != 0 ? write_errno_ : file_.error(); }
  const std::string& kept_as() const override { return file_.kept_as(); }
  // Empty positions do not count.
  bool holds_media() const override {
    return std::any_of(streams_.begin(), streams_.end(), [](const TStream& s) { return s.bytes > 0; });
  }

  void discard() override {
    closed_ = true;
    file_.discard();
  }

 private:
  struct TChunk {
    int stream;
    std::uint64_t offset;  // of the chunk header
    std::uint32_t size;
    bool key;
    std::uint32_t duration;
    std::int64_t length_after;  // the stream's length and bytes with this chunk
    std::int64_t bytes_after;
  };
  struct TSuperEntry {
    std::uint64_t offset;
    std::uint32_t size;
    std::uint32_t duration;
  };
  using TSuperEntries = std::vector<std::vector<TSuperEntry>>;  // one list a stream
  struct TStream {
    TStreamInfo info;
    std::vector<std::uint8_t> format;
    std::uint32_t chunk_id = 0;
    std::uint32_t index_id = 0;
    std::int64_t length = 0;  // positions (video) or samples (sound)
    std::int64_t bytes = 0;   // of the samples written
    std::int64_t riff_start_length = 0;  // length and bytes when the current RIFF began
    std::int64_t riff_start_bytes = 0;
    std::int64_t first_riff_length = -1;
    std::uint32_t max_chunk = 0;
    std::vector<TSuperEntry> super;
  };

  static std::uint64_t chunk_end(const TChunk& c) { return c.offset + 8 + c.size + (c.size & 1u); }

  void begin_riff(std::uint32_t form) {
    riff_start_ = file_.position();
    file_.write32(make_fourcc("RIFF"));
    file_.write32(0);
    file_.write32(form);
    if (riff_count_ == 1 && riff_start_ == 0) {
      // Placeholder for the headers: one JUNK chunk until the first refresh.
      file_.write32(make_fourcc("JUNK"));
      file_.write32(static_cast<std::uint32_t>(kHeaderAreaSize - 8));
      file_.zeros(kHeaderAreaSize - 8);
    }
    movi_start_ = file_.position();
    file_.write32(make_fourcc("LIST"));
    file_.write32(0);
    file_.write32(make_fourcc("movi"));
    chunks_.clear();
    temporary_indexes_.clear();
    for (TStream& s : streams_) {
      s.riff_start_length = s.length;
      s.riff_start_bytes = s.bytes;
    }
  }

  // Bytes the indexes of the current RIFF need with one more chunk: idx1 and
  // the ix## chunks, so that a RIFF stays inside the limit with its indexes.
  std::uint64_t index_reserve() const {
    const std::uint64_t n = chunks_.size() + 1;
    return 8 + 24 * n + 32 * streams_.size();
  }

  std::int32_t write_chunk(int stream, const std::uint8_t* data, std::uint32_t size, bool key,
                           std::uint32_t duration, std::int64_t length_after) {
    const std::uint64_t padded = size + (size & 1u);
    if (!chunks_.empty() && file_.position() + 8 + padded + index_reserve() - riff_start_ > riff_limit_) {
      if (riff_count_ >= kSuperIndexEntries) return AVIERR_FILEWRITE;
      if (const std::int32_t e = finish_riff(true)) return e;
      forget_temporary_indexes();
      ++riff_count_;
      begin_riff(make_fourcc("AVIX"));
      // The header now describes an OpenDML file.
      if (const std::int32_t e = refresh()) return e;
    }
    TStream& s = streams_[stream];
    s.length = length_after;
    s.bytes += size;
    chunks_.push_back({stream, file_.position(), size, key, duration, s.length, s.bytes});
    s.max_chunk = std::max(s.max_chunk, size);
    file_.write32(s.chunk_id);
    file_.write32(size);
    file_.write(data, size);
    if (size & 1u) file_.zeros(1);
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  // The standard index (ix##) of one stream's chunks in the current RIFF, or
  // nothing when it has none there.
  std::vector<std::uint8_t> chunk_index(std::size_t si, std::uint32_t& duration) const {
    const TStream& s = streams_[si];
    std::vector<std::uint8_t> ix;
    std::uint32_t entries = 0;
    duration = 0;
    for (const TChunk& c : chunks_) {
      if (c.stream != static_cast<int>(si)) continue;
      put32(ix, static_cast<std::uint32_t>(c.offset + 8 - movi_start_));
      put32(ix, c.size | (c.key ? 0u : 0x80000000u));
      ++entries;
      duration += c.duration;
    }
    if (entries == 0) return ix;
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
    head.insert(head.end(), ix.begin(), ix.end());
    return head;
  }

  // Appends the ix## chunks of the current RIFF; returns their super index entries.
  TSuperEntries write_chunk_indexes() {
    TSuperEntries entries(streams_.size());
    for (std::size_t si = 0; si < streams_.size(); ++si) {
      std::uint32_t duration = 0;
      const std::vector<std::uint8_t> ix = chunk_index(si, duration);
      if (ix.empty()) continue;
      entries[si].push_back({file_.position(), static_cast<std::uint32_t>(ix.size()), duration});
      file_.write(ix);
    }
    return entries;
  }

  std::vector<std::uint8_t> first_riff_index() const {
    std::vector<std::uint8_t> idx;
    put32(idx, make_fourcc("idx1"));
    put32(idx, static_cast<std::uint32_t>(16 * chunks_.size()));
    for (const TChunk& c : chunks_) {
      put32(idx, streams_[c.stream].chunk_id);
      put32(idx, c.key ? AVIIF_KEYFRAME : 0);
      put32(idx, static_cast<std::uint32_t>(c.offset - movi_start_ - 8));  // from the 'movi' code
      put32(idx, c.size);
    }
    return idx;
  }

  // Ends the current RIFF: its ix## indexes (OpenDML), its movi size, idx1 in
  // the first RIFF, and the RIFF size.
  std::int32_t finish_riff(bool odml) {
    if (odml) {
      const TSuperEntries entries = write_chunk_indexes();
      for (std::size_t si = 0; si < streams_.size(); ++si)
        streams_[si].super.insert(streams_[si].super.end(), entries[si].begin(), entries[si].end());
    }
    file_.patch32(movi_start_ + 4, static_cast<std::uint32_t>(file_.position() - movi_start_ - 8));
    if (riff_count_ == 1) {
      for (TStream& s : streams_) s.first_riff_length = s.length;
      file_.write(first_riff_index());
    }
    file_.patch32(riff_start_ + 4, static_cast<std::uint32_t>(file_.position() - riff_start_ - 8));
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  // The last RIFF and the headers, as the finished file has them.
  std::int32_t complete() {
    const bool odml = riff_count_ > 1;
    std::int32_t result = finish_riff(odml);
    if (result == AVIERR_OK) result = write_headers(odml, {});
    if (result == AVIERR_OK) forget_temporary_indexes();
    return result;
  }

  // ix## chunks of earlier refreshes in this RIFF, no longer pointed at, become JUNK.
  void forget_temporary_indexes() {
    for (std::uint64_t at : temporary_indexes_) file_.patch32(at, make_fourcc("JUNK"));
    temporary_indexes_.clear();
  }

  std::int32_t refresh_when_due() {
    double seconds = 0;
    for (const TStream& s : streams_)
      seconds = std::max(seconds, static_cast<double>(s.length) * s.info.scale / s.info.rate);
    const double due = static_cast<double>(next_refresh_us_) / 1e6;
    if (seconds < due) return AVIERR_OK;
    next_refresh_us_ = (static_cast<std::uint64_t>(seconds * 1e6) / kRefreshMicroseconds + 1) * kRefreshMicroseconds;
    return refresh();
  }

  // Makes the file on disk complete as far as written (see the layout above).
  // Every step reaches the system in order, so a kill between two of them
  // leaves the previous refresh, or this one, in force.
  std::int32_t refresh() {
    if (riff_count_ == 1) {
      const std::vector<std::uint8_t> index = first_riff_index();
      file_.write_beyond(index);
      file_.patch32(movi_start_ + 4, static_cast<std::uint32_t>(file_.position() - movi_start_ - 8));
      file_.patch32(riff_start_ + 4, static_cast<std::uint32_t>(file_.position() + index.size() - riff_start_ - 8));
      if (const std::int32_t e = write_headers(false, {})) return e;
    } else {
      const std::uint64_t first = file_.position();
      const TSuperEntries entries = write_chunk_indexes();
      file_.patch32(movi_start_ + 4, static_cast<std::uint32_t>(file_.position() - movi_start_ - 8));
      file_.patch32(riff_start_ + 4, static_cast<std::uint32_t>(file_.position() - riff_start_ - 8));
      if (!file_.flush()) return AVIERR_FILEWRITE;
      if (const std::int32_t e = write_headers(true, entries)) return e;
      forget_temporary_indexes();
      for (const auto& stream_entries : entries)
        for (const TSuperEntry& e : stream_entries)
          if (e.offset >= first) temporary_indexes_.push_back(e.offset);
    }
    return file_.flush() ? AVIERR_OK : AVIERR_FILEWRITE;
  }

  // After a write failure: the chunks that reached the disk whole are kept,
  // the file is cut behind the last of them and completed. When there is no
  // room left for the indexes, chunks are given up from the end until they fit.
  std::int32_t salvage() {
    write_errno_ = file_.error();
    std::uint64_t keep_below = file_.durable();
    for (;;) {
      while (!chunks_.empty() && chunk_end(chunks_.back()) > keep_below) chunks_.pop_back();
      const std::uint64_t end = chunks_.empty() ? movi_start_ + 12 : chunk_end(chunks_.back());
      for (std::size_t si = 0; si < streams_.size(); ++si) {
        TStream& s = streams_[si];
        s.length = s.riff_start_length;
        s.bytes = s.riff_start_bytes;
        for (const TChunk& c : chunks_)
          if (c.stream == static_cast<int>(si)) {
            s.length = c.length_after;
            s.bytes = c.bytes_after;
          }
        // Indexes written for this RIFF behind the cut are gone with it.
        while (!s.super.empty() && s.super.back().offset >= end) s.super.pop_back();
      }
      std::erase_if(temporary_indexes_, [end](std::uint64_t at) { return at >= end; });
      if (end > file_.durable() || !file_.cut_at(end)) break;
      std::vector<std::size_t> super_sizes;
      for (const TStream& s : streams_) super_sizes.push_back(s.super.size());
      if (complete() == AVIERR_OK && file_.flush() && file_.finish(holds_media())) return AVIERR_OK;
      for (std::size_t si = 0; si < streams_.size(); ++si) streams_[si].super.resize(super_sizes[si]);
      if (chunks_.empty()) break;
      keep_below = end - 1;
    }
    file_.finish(holds_media());
    return AVIERR_FILEWRITE;
  }

  std::vector<std::uint8_t> stream_list(const TStream& s, bool odml, const std::vector<TSuperEntry>& more) const {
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
      std::vector<TSuperEntry> super = s.super;
      super.insert(super.end(), more.begin(), more.end());
      put32(body, make_fourcc("indx"));
      put32(body, static_cast<std::uint32_t>(24 + 16 * kSuperIndexEntries));
      put16(body, 4);     // longs per entry
      body.push_back(0);  // sub type
      body.push_back(0);  // AVI_INDEX_OF_INDEXES
      put32(body, static_cast<std::uint32_t>(super.size()));
      put32(body, s.chunk_id);
      put32(body, 0);
      put32(body, 0);
      put32(body, 0);
      for (std::size_t i = 0; i < kSuperIndexEntries; ++i) {
        const TSuperEntry e = i < super.size() ? super[i] : TSuperEntry{0, 0, 0};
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

  // The header area; `more` adds super index entries of this RIFF's ix##
  // chunks while it is still being written.
  std::int32_t write_headers(bool odml, const TSuperEntries& more) {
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
    for (std::size_t si = 0; si < streams_.size(); ++si)
      put_bytes(body, stream_list(streams_[si], odml, si < more.size() ? more[si] : std::vector<TSuperEntry>{}));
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
  std::vector<std::uint64_t> temporary_indexes_;  // ix## chunks of refreshes in this RIFF
  std::uint64_t riff_start_ = 0;
  std::uint64_t movi_start_ = 0;
  std::size_t riff_count_ = 1;
  std::uint64_t next_refresh_us_ = kRefreshMicroseconds;
  int write_errno_ = 0;
  bool closed_ = false;
};

// ---------------------------------------------------------------------------
// WAVE: one sound stream; RIFF 'WAVE' { fmt, data }. Its sizes on disk are
// brought up to date about once a second of sound.
// ---------------------------------------------------------------------------
class TWaveFile final : public TMediaFile {
 public:
  bool open(const std::string& name, const TFileIdentity& keep, bool& refused) {
    return file_.open(name, keep, refused);
  }

  std::int32_t create_stream(const TStreamInfo& info, int& stream) override {
    if (closed_ || has_stream_ || info.type != kStreamTypeAudio) return AVIERR_UNSUPPORTED;
    has_stream_ = true;
    bytes_per_second_ = std::uint64_t{info.rate} / std::max<std::uint32_t>(info.scale, 1) *
                        std::max<std::uint32_t>(info.sample_size, 1);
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
    if (file_.failed()) return AVIERR_FILEWRITE;
    if (!header_written_) write_header();
    // RIFF sizes are 32 bits.
    if (data_bytes_ + static_cast<std::uint64_t>(bytes) > 0xFFFFFF00u - data_start_) return AVIERR_BADSIZE;
    file_.write(data, static_cast<std::size_t>(bytes));
    data_bytes_ += static_cast<std::uint64_t>(bytes);
    if (!file_.failed() && data_bytes_ >= next_refresh_) {
      next_refresh_ = (data_bytes_ / std::max<std::uint64_t>(bytes_per_second_, 1) + 1) * bytes_per_second_;
      if (file_.flush()) {
        const std::vector<std::uint8_t> head = header_bytes();
        file_.patch(0, head.data(), head.size());
      }
    }
    return file_.failed() ? AVIERR_FILEWRITE : AVIERR_OK;
  }

  std::int32_t close() override {
    if (closed_) return AVIERR_OK;
    closed_ = true;
    if (!file_.failed()) {
      if (!header_written_) write_header();
      if (data_bytes_ & 1u) file_.zeros(1);
      // The format is written again: it may have been set after the header.
      const std::vector<std::uint8_t> head = header_bytes();
      file_.patch(0, head.data(), head.size());
      if (file_.flush() && file_.finish(holds_media())) return AVIERR_OK;
    }
    // Cut back to whole sample frames that reached the disk, an even count of
    // bytes so that no pad byte needs room; the header is rewritten in place.
    write_errno_ = file_.error();
    const std::uint64_t on_disk = file_.durable() > data_start_ ? file_.durable() - data_start_ : 0;
    const std::uint64_t align = format_.size() >= 14 ? std::max<std::uint16_t>(le16(format_.data() + 12), 1) : 1;
    data_bytes_ = std::min(data_bytes_, on_disk) / align * align;
    if (data_bytes_ & 1u) data_bytes_ -= align;
    if (header_written_ && file_.durable() >= data_start_ && file_.cut_at(data_start_ + data_bytes_)) {
      const std::vector<std::uint8_t> head = header_bytes();
      file_.patch(0, head.data(), head.size());
      if (file_.finish(holds_media())) return AVIERR_OK;
    }
    file_.finish(holds_media());
    return AVIERR_FILEWRITE;
  }

  TMediaTotals totals() const override {
    TMediaTotals t;
    t.sound_bytes = static_cast<std::int64_t>(data_bytes_);
    return t;
  }

  int write_errno() const override { return write_errno_ != 0 ? write_errno_ : file_.error(); }
  const std::string& kept_as() const override { return file_.kept_as(); }
  bool holds_media() const override { return data_bytes_ > 0; }

  void discard() override {
    closed_ = true;
    file_.discard();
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
  std::uint64_t bytes_per_second_ = 0;
  std::uint64_t next_refresh_ = 0;
  int write_errno_ = 0;
};

}  // namespace

bool is_wave_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".wav";
}

bool valid_wave_format(const std::uint8_t* format, std::size_t size) {
  if (format == nullptr || size < 16) return false;
  return le16(format) != 0 && le16(format + 2) != 0 && le32(format + 4) != 0 && le16(format + 12) != 0;
}

std::unique_ptr<TMediaFile> create_media_file(const std::string& name, std::int32_t& error,
                                              std::uint64_t riff_limit, const TFileIdentity& keep,
                                              bool* refused) {
  error = AVIERR_OK;
  bool same_file = false;
  if (is_wave_name(name)) {
    auto wave = std::make_unique<TWaveFile>();
    if (wave->open(name, keep, same_file)) return wave;
  } else {
    auto avi = std::make_unique<TAviFile>(riff_limit);
    if (avi->open(name, keep, same_file)) return avi;
  }
  if (refused != nullptr) *refused = same_file;
  error = AVIERR_FILEOPEN;
  return nullptr;
}

}  // namespace morvix
