// Module General of morvix: the settings read from the host's command line, the
// counters shared by every wrapper, the host cells and the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "recording_file.h"

namespace morvix {

// Microseconds per video frame: 14.99 frames per second by default, 29.98 with "-30".
constexpr std::uint32_t kDefaultFrameDelay = 66728;
constexpr std::uint32_t kForcedFrameDelay = 33360;

constexpr const char* kDefaultMovieName = "engage.mve";
constexpr const char* kLogFileName = "vistrel.log";

// Written only by the start-up; read by every capture module.
struct TCaptureSettings {
  bool save_enabled = true;
  bool save_to_avi = true;
  bool bitmap_subfolders = true;
  bool hex_frame_numbers = true;
  bool log_enabled = false;
  bool forced_30fps = false;
  bool movie_name_given = false;  // the log says "default input file" while false
  // Names are kept whole on Linux, whatever their length; Windows cuts them to
  // 254 characters (longest_host_name()).
  std::string movie_name = kDefaultMovieName;
  std::string capture_name;
  std::string capture_base;
  std::string sound_capture_name;
};

// Counters of the whole library; they only grow.
struct TCaptureCounters {
  std::int32_t object_count = 0;
  std::int32_t frame_counter = 0;
  // 64 bits so that a recording of several hours cannot overflow it.
  std::int64_t sound_bytes = 0;
  bool report_enabled = false;
  // Set when a write failure ended the recording early; the report then gives
  // what the files hold rather than what was handed over.
  bool recording_stopped = false;
  std::int32_t frames_recorded = 0;
  std::int64_t sound_recorded = 0;
};

// Reads the parameters into the settings (tests in the order of the options
// table). Returns false when there is no parameter at all.
bool parse_host_parameters(const std::vector<std::string>& parameters, TCaptureSettings& settings);

// capture_name (when none was given), capture_base and sound_capture_name.
void derive_capture_names(TCaptureSettings& settings);

// A Windows command line split into its parameters: blanks (every character up
// to and including the space) separate them, a stretch in double quotes may
// hold blanks, and the quotes themselves are removed. The program name is the
// first parameter.
std::vector<std::string> split_command_line(std::string_view line);

// Symbol names of the five host cells: settings of the library.
struct THostCellNames {
  std::string movie_name = "host_movie_name";
  std::string sound_gate = "host_sound_gate";
  std::string frame_flag = "host_frame_flag";
  std::string frames_played = "host_frames_played";
  std::string frames_dropped = "host_frames_dropped";
};

// Addresses of the five host cells in a Windows host build: settings of the
// library, with the defaults of the reference host.
struct THostCellAddresses {
  std::uintptr_t movie_name = 0x410098;
  std::uintptr_t sound_gate = 0x410094;
  std::uintptr_t frame_flag = 0x4104D0;
  std::uintptr_t frames_played = 0x413530;
  std::uintptr_t frames_dropped = 0x41350C;
};
// The movie-name cell holds at least this many bytes, the NUL included.
constexpr std::size_t kHostMovieNameBytes = 255;

// The cells in the host's memory. A cell that was not found stays null and is
// never written or guessed.
struct THostCells {
  char* movie_name = nullptr;
  std::size_t movie_name_capacity = 0;  // bytes, the NUL included
  const volatile std::int32_t* sound_gate = nullptr;
  volatile std::int32_t* frame_flag = nullptr;
  const volatile std::int32_t* frames_played = nullptr;
  const volatile std::int32_t* frames_dropped = nullptr;
  std::vector<std::string> missing;  // names of cells that were not found

  // Writes the name with its NUL; false (and nothing written) when the cell is
  // missing or too small for the whole name.
  bool write_movie_name(const std::string& name);
  // A host without a gate cell gets all of its sound recorded.
  bool sound_gate_open() const { return sound_gate == nullptr || *sound_gate != 0; }
  void set_frame_flag() {
    if (frame_flag != nullptr) *frame_flag = 1;
  }
  std::int32_t frames_played_value() const { return frames_played ? *frames_played : 0; }
  std::int32_t frames_dropped_value() const { return frames_dropped ? *frames_dropped : 0; }
};

// The log: one text file written in pieces. A piece either ends a line or is
// flushed so that the next piece continues the line. Without an open log every
// piece is discarded; a failing write is ignored, never reported to the host.
class TCaptureLog {
 public:
  TCaptureLog() = default;
  ~TCaptureLog();
  TCaptureLog(const TCaptureLog&) = delete;
  TCaptureLog& operator=(const TCaptureLog&) = delete;

  // Created anew, but never over the file `keep` (then refused() is true)
  // nor, with TOpenMode::no_link, through a symbolic link (error() is ELOOP).
  bool open(const std::string& path, const TFileIdentity& keep = {}, TOpenMode mode = TOpenMode::direct);
  bool refused() const { return refused_; }
  int error() const { return file_.error(); }
  void close();
  bool is_open() const { return file_.is_open(); }
  void piece(std::string_view text);
  void line(std::string_view text);

 private:
  void append(std::string_view text);
  TRecordingFile file_;
  std::uint64_t end_ = 0;
  bool refused_ = false;
};

// The usage box of the library.
void show_capture_usage();
std::string capture_usage_text();

// Upper-case hexadecimal with at least `digits` digits.
std::string hex_text(std::uint64_t value, int digits);

}  // namespace morvix
