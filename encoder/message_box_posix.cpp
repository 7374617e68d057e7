#include "message_box.h"

#include <cstdio>

void show_message_box(const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "%s\n%s", caption.c_str(), text.c_str());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}
