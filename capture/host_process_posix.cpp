#include "host_process.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace morvix {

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

// Looked up by name in the host (dlsym on the global scope); the size of the
// movie-name cell comes from its symbol. The addresses are a Windows setting.
THostCells find_host_cells(const THostCellNames& names, const THostCellAddresses&) {
  THostCells cells;
  auto find = [&cells](const std::string& name) -> void* {
    void* address = dlsym(RTLD_DEFAULT, name.c_str());
    if (address == nullptr) cells.missing.push_back(name);
    return address;
  };
  if (void* address = find(names.movie_name)) {
    cells.movie_name = static_cast<char*>(address);
    // The host promises at least 255 bytes; its symbol may tell more.
    cells.movie_name_capacity = kHostMovieNameBytes;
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

const char* null_device() { return "/dev/null"; }
bool is_folder_separator(char c) { return c == '/'; }
char folder_separator() { return '/'; }
const char* line_end() { return "\n"; }

std::size_t longest_host_name() { return std::string::npos; }

void write_standard_error(std::string_view line) {
  std::string message(line);
  message += '\n';
  (void)std::fwrite(message.data(), 1, message.size(), stderr);
  (void)std::fflush(stderr);
}

// A message box becomes its caption and text on standard error.
void show_message_box(std::string_view caption, std::string_view text, TBoxIcon) {
  std::string message;
  if (!caption.empty()) message.append(caption).append("\n");
  message.append(text);
  write_standard_error(message);
}

}  // namespace morvix
