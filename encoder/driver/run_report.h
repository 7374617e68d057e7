// The pure pieces of a conversion run: names, the frame range and the
// statistics report.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "driver/run_settings.h"

// Exit statuses of quarvel.
enum TExitStatus : int {
  exit_success = 0,
  exit_error = 1,          // an "Error: ..." end, an output or allocation failure
  exit_usage = 2,          // the arguments were rejected
  exit_user_break = 130,   // a break ended pass 2 early; the file is still complete
};

// The file-name part of name (folders removed).
std::string file_name_part(const std::string& name);
// name with the extension of its file-name part replaced by extension
// (".mve"), or extension appended when there is none.
std::string change_extension(const std::string& name, const std::string& extension);
// The output name derived from the input: in the current folder, ".mve".
std::string derive_output_name(const std::string& input_name);

struct TFrameRange {
  std::int32_t first = 0;
  std::int32_t last = -1;
  std::int32_t frames() const { return last >= first ? last - first + 1 : 0; }
};

// The frames to convert, from the settings and the source's first frame and
// frame count.
TFrameRange frame_range(const TRunSettings& settings, std::int32_t source_first, std::int32_t source_count);

// The progress number pass 2 prints after coding frame (the source's frame
// number): "<frame> " every 50th frame with the old method, every 25th
// otherwise; empty for the frames between.
std::string progress_text(bool old_method, std::int32_t frame);

struct TRunStatistics {
  bool old_method = false;
  bool hicolor = false;  // a 16-bit movie
  std::int32_t frames_coded = 0;         // frame_number
  std::int64_t video_bytes = 0;
  std::int64_t bytes_written = 0;
  std::int64_t bytes_before_frames = 0;
  std::int32_t frames_split = 0;
  double frames_per_second = 0.0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int64_t store_bytes = 0;          // block_count x store_bytes_per_block
  std::int64_t peak_store_bytes = 0;
  double pass2_seconds = 0.0;
  double total_error = 0.0;
  double total_energy = 0.0;
  // The limit the rate control kept (never with the old method), in bytes
  // per second or bytes; 0: none. A second is limit_second_frames frames to
  // the rate control (the frame rate rounded).
  TLimitKind limit_kind = TLimitKind::rate;
  std::int64_t limit = 0;
  std::int32_t limit_second_frames = 0;
};

// The report lines, each ending in "\n". A run that coded no frame, or whose
// frames carried no energy, reports 0 where a ratio would divide by zero.
std::string statistics_text(const TRunStatistics& statistics);
// A warning line when the finished movie is larger than its limit (its size,
// or its bytes per second as the rate control counts a second), with the
// option value that would have held it; empty when the movie kept its limit.
std::string limit_report_text(const TRunStatistics& statistics);
// The statistics, then the limit report.
void print_statistics(std::ostream& console, const TRunStatistics& statistics);

// The smallest option value that holds a movie of that many bytes ("1.84"
// for -size, in megabytes with two decimals) or bytes per second ("93" for
// -rate, in kilobytes).
std::string size_option_for(double bytes);
std::string rate_option_for(double bytes_per_second);
