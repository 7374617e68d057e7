/*
 * Turns the settings, names and counters of a conversion run into an output name, a frame range
 * and console text. Apart from print_statistics, which writes to the console it is given, the
 * functions keep no state and return their result. The report is built from one TRunStatistics
 * record: statistics_text gives the figures, and limit_report_text adds a warning only if the
 * movie exceeded its limit. Both get their bytes per second from the same helper, but with
 * different frame counts for a second.
 */
#include "driver/run_report.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "files/path_rules.h"

std::string file_name_part(const std::string& name) {
  const auto slash = name.find_last_of(folder_separators);
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A dot before the last separator belongs to a folder name, so such a name gets the extension
// appended instead of being cut there.
std::string change_extension(const std::string& name, const std::string& extension) {
  const auto slash = name.find_last_of(folder_separators);
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + extension;
  return name.substr(0, dot) + extension;
}

std::string derive_output_name(const std::string& input_name) {
  return change_extension(file_name_part(input_name), ".mve");
}

// Later rules override earlier ones: a frame count beats an end frame, and the source's bounds
// beat both. With source frames 0 to 99, start 90 and count 20 give 90 to 109, cut to 90 to 99. An
// empty source gives last = first - 1, which frames() counts as 0.
TFrameRange frame_range(const TRunSettings& settings, std::int32_t source_first, std::int32_t source_count) {
  // 64-bit sums: a hostile -start or -len must not wrap the range.
  const std::int64_t source_last = std::int64_t{source_first} + source_count - 1;
  std::int64_t first = source_first;
  std::int64_t last = source_last;
  if (settings.start_frame != -1) first = settings.start_frame;
  if (settings.end_frame != -1 && settings.end_frame > settings.start_frame) last = settings.end_frame;
  if (settings.frame_count > 0) last = first + settings.frame_count - 1;
  // A start beyond the source falls back to its first frame.
  if (source_last < first) first = source_first;
  if (source_last < last) last = source_last;
  return {static_cast<std::int32_t>(first), static_cast<std::int32_t>(last)};
}

namespace {

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

double ratio(double numerator, double denominator) { return denominator == 0 ? 0.0 : numerator / denominator; }

// What the frames' chunks take (the 16 bytes are the two closing chunks) in
// every second of so many frames.
double bytes_per_second(const TRunStatistics& s, double frames_a_second) {
  const double stream = static_cast<double>(s.bytes_written - s.bytes_before_frames - 16);
  return ratio(stream * frames_a_second, s.frames_coded);
}

}  // namespace

std::string statistics_text(const TRunStatistics& s) {
  const double n = s.frames_coded;
  const double average = ratio(static_cast<double>(s.video_bytes), n);
  // The original is counted as one byte per pixel: an average of 7680 bytes at 320 x 240 is
  // 10.00%.
  const double pixels = static_cast<double>(s.width) * s.height;
  std::string text;
  text += "MVE file size: " + std::to_string(s.bytes_written) + " bytes.\n";
  if (s.hicolor) text += "Video: 16-bit colour (15-bit red-green-blue blocks), no palette\n";
  text += "Avg. frame len: " + fixed(average, 2) + " bytes (" + fixed(ratio(average, pixels) * 100, 2) +
          "% of original)\n";
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about " " + a temporary string.
  text += " ";
  text += fixed(bytes_per_second(s, s.frames_per_second), 0) + " bytes/sec.\n";
  if (s.frames_split != 0)
    text += std::to_string(s.frames_split) + " frames did not fit in limit of 44000 bytes and were split\n";
  if (!s.old_method) {
    text += "Compressor buffer size: " + std::to_string(s.store_bytes) + "\n";
    text += "     peak buffer usage: " + std::to_string(s.peak_store_bytes) + "\n";
  }
  text += "Pass 2 time: " + fixed(s.pass2_seconds, 0) + " seconds\n";
  // An error of 4 against an energy of 10000 gives sqrt(0.0004), printed as 2.00%.
  if (!s.old_method)
    text += "Relative error: " + fixed(100 * std::sqrt(ratio(s.total_error, s.total_energy)), 2) + "%\n";
  return text;
}

std::string size_option_for(double bytes) { return fixed(std::ceil(bytes / 1048576.0 * 100.0) / 100.0, 2); }

std::string rate_option_for(double bytes_per_second) { return fixed(std::ceil(bytes_per_second / 1024.0), 0); }

std::string limit_report_text(const TRunStatistics& s) {
  if (s.old_method || s.limit <= 0) return {};
  const double limit = static_cast<double>(s.limit);
  if (s.limit_kind == TLimitKind::size) {
    const double bytes = static_cast<double>(s.bytes_written);
    if (bytes <= limit) return {};
    return "Warning: The movie takes " + std::to_string(s.bytes_written) + " bytes, more than the MVE size limit of " +
           std::to_string(s.limit) + " bytes: it needed -size " + size_option_for(bytes) + ".\n";
  }
  // A second as the limit was kept: a movie of 30.02 frames a second takes
  // a little more in a second of its own than in one of 30 frames.
  const double rate = bytes_per_second(s, s.limit_second_frames);
  // Compared as a whole number, as the warning prints it, so a fraction such as 307200.4 against
  // 307200 raises no warning.
  if (std::nearbyint(rate) <= limit) return {};
  return "Warning: The movie takes " + fixed(rate, 0) + " bytes per second of " +
         std::to_string(s.limit_second_frames) + " frames, more than the bitrate limit of " + std::to_string(s.limit) +
         " bytes per second: it needed -rate " + rate_option_for(rate) + ".\n";
}

void print_statistics(std::ostream& console, const TRunStatistics& statistics) {
  console << statistics_text(statistics) << limit_report_text(statistics) << std::flush;
}

// Frame 0 also gives a number; the trailing space separates it from the next one.
std::string progress_text(bool old_method, std::int32_t frame) {
  const std::int32_t every = old_method ? 50 : 25;
  if (frame % every != 0) return {};
  return std::to_string(frame) + ' ';
}
