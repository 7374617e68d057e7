#include "general.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host_process.h"

namespace morvix {

namespace {

std::string upper_case(const std::string& text) {
  std::string key = text;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Start of the file-name part: after the last folder separator.
std::size_t file_name_start(const std::string& path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (is_folder_separator(path[i - 1])) return i;
  return 0;
}

// Position of the extension's dot inside the file-name part, or npos.
std::size_t extension_dot(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot < file_name_start(path)) return std::string::npos;
  return dot;
}

}  // namespace

bool parse_host_parameters(const std::vector<std::string>& parameters, TCaptureSettings& settings) {
  if (parameters.empty()) return false;
  bool first_name_pending = true;
  for (const std::string& parameter : parameters) {
    const std::string key = upper_case(parameter);
    if (key == "-BMP") {
      settings.save_to_avi = false;
    } else if (key == "-NODIRS") {
      settings.bitmap_subfolders = false;
    } else if (key == "-DEC") {
      settings.hex_frame_numbers = false;
    } else if (!key.empty() && key[0] == '-') {
      // The host's own options ("--fast", "--dump=x") land here and are ignored.
      if (key == "-LOG") {
        settings.log_enabled = !settings.log_enabled;
      } else if (key == "-NOSAVE") {
        settings.save_enabled = false;
      } else if (key == "-30") {
        settings.forced_30fps = true;
      }
    } else if (first_name_pending) {
      settings.movie_name = parameter.substr(0, longest_host_name());
      settings.movie_name_given = true;
      first_name_pending = false;
    } else {
      settings.capture_name = parameter.substr(0, longest_host_name());
    }
  }
  return true;
}

void derive_capture_names(TCaptureSettings& settings) {
  if (settings.capture_name.empty()) {
    // The recording lies in the host's current folder whatever folder the movie lies in.
    std::string name = settings.movie_name.substr(file_name_start(settings.movie_name));
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    settings.capture_name = name + ".avi";
  }
  settings.capture_base = settings.capture_name;
  const std::size_t dot = extension_dot(settings.capture_base);
  if (dot != std::string::npos) settings.capture_base.erase(dot);
  settings.sound_capture_name =
      settings.save_to_avi ? settings.capture_name : settings.capture_base + ".wav";
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> parameters;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && static_cast<unsigned char>(line[i]) <= ' ') ++i;
    if (i >= line.size()) break;
    std::string parameter;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && static_cast<unsigned char>(c) <= ' ') {
        break;
      } else {
        parameter += c;
      }
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

bool THostCells::write_movie_name(const std::string& name) {
  if (movie_name == nullptr || name.size() + 1 > movie_name_capacity) return false;
  std::memcpy(movie_name, name.c_str(), name.size() + 1);
  return true;
}

TCaptureLog::~TCaptureLog() { close(); }

bool TCaptureLog::open(const std::string& path, const TFileIdentity& keep, TOpenMode mode) {
  close();
  end_ = 0;
  return file_.open(path, keep, refused_, mode);
}

void TCaptureLog::close() { file_.close(); }

// Each piece goes to the system at once (no buffer of ours), so that a line
// continued by a later operation, or cut off by a crash of the host, is in the
// file as far as it was written. A failing write is ignored on purpose: a full
// disk must not disturb the host's call.
void TCaptureLog::append(std::string_view text) {
  if (!file_.is_open() || text.empty()) return;
  end_ += file_.write_at(end_, text.data(), text.size());
}

void TCaptureLog::piece(std::string_view text) { append(text); }

void TCaptureLog::line(std::string_view text) {
  if (!file_.is_open()) return;
  std::string whole(text);
  whole += line_end();
  append(whole);
}

std::string capture_usage_text() {
  static const char* const lines[] = {
      "Vistrel package, version 2.4 (HiColor)",
      "",
      "Usage: tovel.exe [options] input_file.mve [output_file.avi]",
      "Available options:",
      "",
      " -nosave\tdo not capture anything, just play movie",
      " -log\tsave debug messages into vistrel.log file",
      "",
      " -30\tforce 30 frames per second AVI (default is autodetection)",
      "",
      " -bmp\tsave frames into BMP files",
      " -nodirs\tdo not create subdirectories when saving to BMPs",
      " -dec\tmake decimal enumeration of frames (default is hexadecimal)",
  };
  std::string text;
  for (const char* line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

void show_capture_usage() {
  show_message_box("Vistrel, version 2.4 (Hicolor)", capture_usage_text(), TBoxIcon::none);
}

std::string hex_text(std::uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(text.size()) < digits) text.insert(0, digits - text.size(), '0');
  return text;
}

}  // namespace morvix
