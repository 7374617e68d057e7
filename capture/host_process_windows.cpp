#include "host_process.h"

#include <windows.h>

#include <algorithm>

namespace morvix {

namespace {

std::string address_text(std::uintptr_t address) { return "0x" + hex_text(address, 6); }

// True when every byte from `address` on lies in memory of the host's own
// image (the program file, not a DLL or the heap) that is committed and
// writable. A cell is touched only after this, so that settings that do not
// match the host skip the cell instead of faulting the host or writing into
// its code. Cells that are only read must be writable too: a host keeps its
// counters and its gate in its data, and a value read from its code or
// constants would be taken for a count or an open gate.
bool host_memory(std::uintptr_t address, std::size_t size) {
  const auto image = reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr));
  if (address == 0 || address + size < address) return false;
  std::uintptr_t at = address;
  while (at < address + size) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(reinterpret_cast<const void*>(at), &region, sizeof region) == 0) return false;
    if (region.State != MEM_COMMIT || reinterpret_cast<std::uintptr_t>(region.AllocationBase) != image) return false;
    if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
    const DWORD access = region.Protect & 0xFF;
    if (access != PAGE_READWRITE && access != PAGE_WRITECOPY && access != PAGE_EXECUTE_READWRITE &&
        access != PAGE_EXECUTE_WRITECOPY)
      return false;
    at = reinterpret_cast<std::uintptr_t>(region.BaseAddress) + region.RegionSize;
  }
  return true;
}

}  // namespace

// The program name is the first parameter of the command line and is left out.
std::vector<std::string> read_host_parameters() {
  std::vector<std::string> words = split_command_line(GetCommandLineA());
  if (!words.empty()) words.erase(words.begin());
  // As on Linux, an empty parameter ("") names nothing.
  words.erase(std::remove(words.begin(), words.end(), std::string()), words.end());
  return words;
}

THostCells find_host_cells(const THostCellNames& names, const THostCellAddresses& addresses) {
  THostCells cells;
  auto find = [&cells](const std::string& name, std::uintptr_t address, std::size_t size) -> void* {
    if (host_memory(address, size)) return reinterpret_cast<void*>(address);
    cells.missing.push_back(name + " at " + address_text(address));
    return nullptr;
  };
  if (void* address = find(names.movie_name, addresses.movie_name, kHostMovieNameBytes)) {
    cells.movie_name = static_cast<char*>(address);
    cells.movie_name_capacity = kHostMovieNameBytes;
  }
  const std::size_t cell = sizeof(std::int32_t);
  cells.sound_gate = static_cast<const volatile std::int32_t*>(find(names.sound_gate, addresses.sound_gate, cell));
  cells.frame_flag = static_cast<volatile std::int32_t*>(find(names.frame_flag, addresses.frame_flag, cell));
  cells.frames_played =
      static_cast<const volatile std::int32_t*>(find(names.frames_played, addresses.frames_played, cell));
  cells.frames_dropped =
      static_cast<const volatile std::int32_t*>(find(names.frames_dropped, addresses.frames_dropped, cell));
  return cells;
}

const char* null_device() { return "nul"; }
// Windows reads a forward slash as a separator too.
bool is_folder_separator(char c) { return c == '\\' || c == ':' || c == '/'; }
char folder_separator() { return '\\'; }
const char* line_end() { return "\r\n"; }

std::size_t longest_host_name() { return kHostMovieNameBytes - 1; }

// A host without a console (or with its standard error closed) shows nothing.
void write_standard_error(std::string_view line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  std::string message(line);
  message += "\r\n";
  DWORD written = 0;
  (void)WriteFile(error, message.data(), static_cast<DWORD>(message.size()), &written, nullptr);
}

void show_message_box(std::string_view caption, std::string_view text, TBoxIcon icon) {
  std::string lines;
  for (const char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  const std::string title(caption);
  UINT style = MB_OK | MB_TASKMODAL;
  if (icon == TBoxIcon::error) style |= MB_ICONERROR;
  MessageBoxA(nullptr, lines.c_str(), title.c_str(), style);
}

}  // namespace morvix
