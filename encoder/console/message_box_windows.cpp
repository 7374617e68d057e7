#include "console/message_box.h"

#include <windows.h>

namespace {

// True when this process alone uses a console window that can be seen: the
// system made the console for it, as when it is started from the desktop,
// and the window closes with it, so a box is the only place its text can be
// read. Started from a console or a batch file, it shares that console (the
// list holds the shell too); started by a program with its output taken, or
// detached, it has no console window or a hidden one (Wine's console in a
// terminal). A box there would hold up a run that nobody watches.
bool owns_console_window() {
  const HWND window = GetConsoleWindow();
  if (window == nullptr || !IsWindowVisible(window)) return false;
  DWORD processes[2] = {};
  return GetConsoleProcessList(processes, 2) == 1;
}

// Identifies what a standard handle leads to: the console, or a file by its
// volume and index. False for anything else (a pipe), which has no identity.
bool same_file_or_console(HANDLE a, HANDLE b) {
  DWORD mode = 0;
  if (GetConsoleMode(a, &mode) && GetConsoleMode(b, &mode)) return true;
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileType(a) == FILE_TYPE_DISK && GetFileType(b) == FILE_TYPE_DISK &&
         GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace

bool error_stream_joins_output() {
  return same_file_or_console(GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
}

void show_message_box(const std::string& caption, const std::string& text, bool caption_on_console) {
  if (!owns_console_window()) {
    write_message_text(caption, text, caption_on_console);
    return;
  }
  // Lines of a box end with CR LF.
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  MessageBoxA(nullptr, lines.c_str(), caption.c_str(), MB_OK | MB_TASKMODAL);
}
