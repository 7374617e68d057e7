// Faults inside the system's media services, on Windows. The AVI reader, the
// installed codecs and the sound converters run inside this process; a
// malformed file can make one of them fault (an access violation in the AVI
// reader or in a video decompressor) or end the process through its own
// runtime's abort (Wine's AVI reader checks its positions that way). Such an
// end would leave no word and the unfinished output files behind. While a
// TMediaCallGuard stands, such a fault on its thread ends the run as an error
// of the file being read instead: the console line "Error: " + the reason
// naming the file, the unfinished files removed, exit status 1. A fault
// anywhere else still removes the unfinished files, then takes its course.
// Elsewhere the media libraries are ordinary code of the process and the
// guard does nothing (media_fault_guard_posix.cpp).
#pragma once

#include <string>

// Sets the handlers up; once, before the first call into the services.
void install_media_fault_handlers();

class TMediaCallGuard {
 public:
  // file_name: what the guarded calls read, for the error line.
  explicit TMediaCallGuard(const std::string& file_name);
  ~TMediaCallGuard();
  TMediaCallGuard(const TMediaCallGuard&) = delete;
  TMediaCallGuard& operator=(const TMediaCallGuard&) = delete;

 private:
  bool outermost_ = false;
};
