/*
 * Compares what fstat reports for standard output and standard error to tell whether they lead to
 * one place, and hands message boxes to the text form.
 */
#include "console/message_box.h"

#include <sys/stat.h>
#include <unistd.h>

bool error_stream_joins_output() {
  struct stat output {}, error {};
  return fstat(STDOUT_FILENO, &output) == 0 && fstat(STDERR_FILENO, &error) == 0 && output.st_dev == error.st_dev &&
         output.st_ino == error.st_ino && output.st_rdev == error.st_rdev;
}

void show_message_box(const std::string& caption, const std::string& text, bool caption_on_console) {
  write_message_text(caption, text, caption_on_console);
}
