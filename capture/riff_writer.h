// Our own RIFF writer, standing in for the platform's AVIFile service: an AVI
// file of uncompressed video and PCM sound (switching to OpenDML, AVI 2.0, once
// the file passes 1 GiB) or, for a ".wav" name, a WAVE file. Streams are made,
// given a format and written sample by sample as with AVIFile; the headers and
// indexes are completed when the file is closed, and kept valid on disk while it
// is written, so that a recording cut short by a kill or a full disk still plays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording_file.h"

namespace morvix {

// AVIFile result codes, written as eight hexadecimal digits in messages.
constexpr std::int32_t avi_error(std::uint32_t code) { return static_cast<std::int32_t>(code); }
constexpr std::int32_t AVIERR_OK = 0;
constexpr std::int32_t AVIERR_UNSUPPORTED = avi_error(0x80044065u);
constexpr std::int32_t AVIERR_BADFORMAT = avi_error(0x80044066u);
constexpr std::int32_t AVIERR_MEMORY = avi_error(0x80044067u);
constexpr std::int32_t AVIERR_BADPARAM = avi_error(0x8004406Au);
constexpr std::int32_t AVIERR_BADSIZE = avi_error(0x8004406Bu);
constexpr std::int32_t AVIERR_FILEWRITE = avi_error(0x8004406Eu);
constexpr std::int32_t AVIERR_FILEOPEN = avi_error(0x8004406Fu);

constexpr std::uint32_t make_fourcc(const char (&code)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(code[3])) << 24;
}

constexpr std::uint32_t kStreamTypeVideo = make_fourcc("vids");
constexpr std::uint32_t kStreamTypeAudio = make_fourcc("auds");
constexpr std::uint32_t AVISTREAMINFO_FORMATCHANGES = 0x00010000;

// The stream description of AVIFile (AVISTREAMINFO), the fields this system uses.
struct TStreamInfo {
  std::uint32_t type = 0;  // kStreamTypeVideo or kStreamTypeAudio
  std::uint32_t handler = 0;
  std::uint32_t flags = 0;
  std::uint32_t quality = 0;
  std::uint32_t scale = 1;
  std::uint32_t rate = 1;
  std::uint32_t sample_size = 0;  // 0: one chunk a sample (video)
  std::int32_t frame_left = 0, frame_top = 0, frame_right = 0, frame_bottom = 0;
  // Written as the stream format when none was ever set, so that the file stays
  // readable (AVIFile would leave a broken stream).
  std::vector<std::uint8_t> default_format;
};

// Size of one RIFF of an AVI file before the next one begins (OpenDML).
constexpr std::uint64_t kOpenDmlRiffLimit = std::uint64_t{1} << 30;

// Video plays this often between two refreshes of the headers and indexes on
// disk: what a kill can lose at most.
constexpr std::uint64_t kRefreshMicroseconds = 1000000;

// What a media file holds: after close, the finished file.
struct TMediaTotals {
  std::int64_t video_frames = 0;  // positions of the video stream, empty ones included
  std::int64_t sound_bytes = 0;
};

class TMediaFile {
 public:
  virtual ~TMediaFile() = default;
  // Adds a stream; `stream` receives its number.
  virtual std::int32_t create_stream(const TStreamInfo& info, int& stream) = 0;
  virtual std::int32_t set_format(int stream, std::int32_t position, const std::uint8_t* format,
                                  std::size_t size) = 0;
  // Writes `samples` samples at `position`. A video position beyond the end
  // leaves the positions between empty.
  virtual std::int32_t write(int stream, std::int32_t position, std::int32_t samples,
                             const std::uint8_t* data, std::int32_t bytes, bool key_frame) = 0;
  // Completes headers and indexes and closes the file. After a write failure
  // the file is cut back to the last sample that reached the disk whole and
  // completed with what it then holds. The file is written under a temporary
  // name and takes its own name here when it holds a frame or sound; without
  // either it is deleted, and an earlier file of its name stays as it was.
  virtual std::int32_t close() = 0;
  // Closes the file and leaves nothing of it behind: for a recording that
  // holds nothing a player could open.
  virtual void discard() = 0;
  virtual TMediaTotals totals() const = 0;
  // The system's error number of the write that failed, 0 while none did.
  virtual int write_errno() const = 0;
  // After close: the temporary name under which a file stays that could not
  // take its own name; empty when it did (or was deleted).
  virtual const std::string& kept_as() const = 0;
  // A frame or sound was written that the file still holds.
  virtual bool holds_media() const = 0;
};

// Creates the file; the type follows from the extension (".wav": WAVE, else AVI).
// `refused` is set when the name is the file `keep`.
std::unique_ptr<TMediaFile> create_media_file(const std::string& name, std::int32_t& error,
                                              std::uint64_t riff_limit = kOpenDmlRiffLimit,
                                              const TFileIdentity& keep = {}, bool* refused = nullptr);

// A ".wav" name, in any letter case: the file is a WAVE file.
bool is_wave_name(const std::string& name);

// A PCM wave format with every field a player needs.
bool valid_wave_format(const std::uint8_t* format, std::size_t size);

}  // namespace morvix
