/*
 * Writes a message to standard error, flushing stdout first so that text still buffered there
 * comes out ahead of it.
 */
#include <cstdio>

#include "console/message_box.h"

void write_message_text(const std::string& caption, const std::string& text, bool caption_on_console) {
  std::fflush(stdout);
  if (!caption_on_console || !error_stream_joins_output()) std::fprintf(stderr, "%s\n", caption.c_str());
  std::fprintf(stderr, "%s", text.c_str());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}
