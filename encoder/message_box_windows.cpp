#include "message_box.h"

#include <windows.h>

void show_message_box(const std::string& caption, const std::string& text, bool) {
  // Lines of a box end with CR LF.
  std::string lines;
  lines.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') lines += '\r';
    lines += c;
  }
  MessageBoxA(nullptr, lines.c_str(), caption.c_str(), MB_OK | MB_TASKMODAL);
}
