#include "general.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

namespace morvix {

namespace {

std::string upper_case(const std::string& text) {
  std::string key = text;
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Start of the file-name part: after the last folder separator.
std::size_t file_name_start(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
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
      settings.movie_name = parameter;
      settings.movie_name_given = true;
      first_name_pending = false;
    } else {
      settings.capture_name = parameter;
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

std::vector<std::string> read_host_parameters() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    words.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!words.empty()) words.erase(words.begin());  // the program name
  // The host's arguments arrive already split; an empty argument names nothing.
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  return words;
}

bool THostCells::write_movie_name(const std::string& name) {
  if (movie_name == nullptr || name.size() + 1 > movie_name_capacity) return false;
  std::memcpy(movie_name, name.c_str(), name.size() + 1);
  return true;
}

THostCells find_host_cells(const THostCellNames& names) {
  THostCells cells;
  auto find = [&cells](const std::string& name) -> void* {
    void* address = dlsym(RTLD_DEFAULT, name.c_str());
    if (address == nullptr) cells.missing.push_back(name);
    return address;
  };
  if (void* address = find(names.movie_name)) {
    cells.movie_name = static_cast<char*>(address);
    // The host promises at least 255 bytes; its symbol may tell more.
    cells.movie_name_capacity = 255;
    Dl_info info{};
    void* entry = nullptr;
    if (dladdr1(address, &info, &entry, RTLD_DL_SYMENT) != 0 &&
        entry != nullptr && static_cast<const ElfW(Sym)*>(entry)->st_size > 0)
      cells.movie_name_capacity = static_cast<const ElfW(Sym)*>(entry)->st_size;
  }
  cells.sound_gate = static_cast<const volatile std::int32_t*>(find(names.sound_gate));
  cells.frame_flag = static_cast<volatile std::int32_t*>(find(names.frame_flag));
  cells.frames_played = static_cast<const volatile std::int32_t*>(find(names.frames_played));
  cells.frames_dropped = static_cast<const volatile std::int32_t*>(find(names.frames_dropped));
  return cells;
}

TCaptureLog::~TCaptureLog() { close(); }

bool TCaptureLog::open(const std::string& path) {
  close();
  file_ = std::fopen(path.c_str(), "w");
  return file_ != nullptr;
}

void TCaptureLog::close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

void TCaptureLog::piece(std::string_view text) {
  if (file_ == nullptr) return;
  // Results ignored on purpose: a full disk must not disturb the host's call.
  (void)std::fwrite(text.data(), 1, text.size(), file_);
  (void)std::fflush(file_);
}

void TCaptureLog::line(std::string_view text) {
  if (file_ == nullptr) return;
  (void)std::fwrite(text.data(), 1, text.size(), file_);
  (void)std::fputc('\n', file_);
  (void)std::fflush(file_);
}

void show_message_box(std::string_view caption, std::string_view text) {
  std::string message;
  if (!caption.empty()) message.append(caption).append("\n");
  message.append(text).append("\n");
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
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

void show_capture_usage() { show_message_box("Vistrel, version 2.4 (Hicolor)", capture_usage_text()); }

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
