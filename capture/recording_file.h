// The files a recording writes (the AVI or WAVE file, the bitmaps, the log),
// reached through the system's own file calls: POSIX descriptors on Linux,
// kernel32 handles on Windows. kernel32's file calls are among the few that a
// DLL may make while the loader holds its lock, which is where the report is
// written at unload.
#pragma once

#include <cstdint>
#include <string>

namespace morvix {

// A file as the system knows it, the same through every name and link of it:
// device and inode on Linux, volume serial number and file index on Windows.
struct TFileIdentity {
  bool known = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};
TFileIdentity file_identity(const std::string& path);

// Error numbers are errno values on both platforms, so that the log names a
// full disk the same way everywhere.
class TRecordingFile {
 public:
  TRecordingFile() = default;
  ~TRecordingFile();
  TRecordingFile(const TRecordingFile&) = delete;
  TRecordingFile& operator=(const TRecordingFile&) = delete;

  // Created when missing, emptied otherwise (a device such as the null device
  // is only opened), but never when it is the file `keep`: then `refused` is
  // set and the file is left as it was.
  bool open(const std::string& name, const TFileIdentity& keep, bool& refused);
  bool is_open() const { return handle_ != kClosed; }
  // Writes at `at`; returns the bytes written and notes the error when not all.
  std::size_t write_at(std::uint64_t at, const void* data, std::size_t size);
  // The file ends at `size`.
  bool truncate(std::uint64_t size);
  // False (with the error noted) when the system reports a failure at close.
  bool close();
  // Closes the file and takes it away: a file of the disk that its name still
  // leads to is deleted; a device is only closed.
  void remove();
  int error() const { return error_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
  std::string name_;
  int error_ = 0;
};

// Creates one folder level when it does not exist; failures are not reported.
void make_folder(const std::string& path);

}  // namespace morvix
