/*
 * Writes caption and text to standard error, comparing the two descriptors' fstat results to
 * decide whether the caption would appear twice.
 */
#include "message_box.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// True when both descriptors lead to the same open file or terminal.
bool same_destination(int a, int b) {
  struct stat first {}, second {};
  // A failed fstat counts as different, so the caption is printed.
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino && first.st_rdev == second.st_rdev;
}

}  // namespace

void show_message_box(const std::string& caption, const std::string& text, bool caption_on_console) {
  // Pending standard output goes first, so a banner precedes the text on a shared terminal.
  std::fflush(stdout);
  if (!caption_on_console || !same_destination(STDOUT_FILENO, STDERR_FILENO))
    std::fprintf(stderr, "%s\n", caption.c_str());
  std::fprintf(stderr, "%s", text.c_str());
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}
