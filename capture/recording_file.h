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
bool same_file(const TFileIdentity& a, const TFileIdentity& b);

// Two names for one place on the disk: the same file when both exist, else
// the same name in the same folder (the folder found through its links).
bool same_place(const std::string& a, const std::string& b);

// How a file is opened.
enum class TOpenMode {
  // The name itself is created or emptied (the bitmaps).
  direct,
  // As direct, but a symbolic link is not followed: the open fails with
  // ELOOP (the log, whose name is fixed and may lead anywhere).
  no_link,
  // The recording: written under a temporary name in the folder of its name
  // and put in the name's place by close(true), so that an earlier file of
  // that name stays as it was until the new one holds something. A device
  // (the null device) is written directly.
  replacement,
};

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
  bool open(const std::string& name, const TFileIdentity& keep, bool& refused,
            TOpenMode mode = TOpenMode::direct);
  bool is_open() const { return handle_ != kClosed; }
  // Writes at `at`; returns the bytes written and notes the error when not all.
  std::size_t write_at(std::uint64_t at, const void* data, std::size_t size);
  // The file ends at `size`.
  bool truncate(std::uint64_t size);
  // False (with the error noted) when the system reports a failure at close.
  // A replacement is put in its name's place when `keep`, and otherwise
  // deleted, the earlier file of that name staying as it was; when it cannot
  // be put there it stays under its temporary name (kept_as()).
  bool close(bool keep = true);
  // Closes the file and takes it away: a file of the disk that its name still
  // leads to is deleted (a replacement's temporary file); a device is only closed.
  void remove();
  int error() const { return error_; }
  // The temporary name of a replacement that could not take its final name.
  const std::string& kept_as() const { return kept_as_; }

 private:
  static constexpr std::intptr_t kClosed = -1;
  bool open_at(const std::string& path, const TFileIdentity& keep, bool& refused, TOpenMode mode);
  bool put_in_place();

  std::intptr_t handle_ = kClosed;  // a descriptor or a HANDLE
  std::string name_;                // the final name
  std::string temporary_;           // a replacement's file until it takes its name
  std::string kept_as_;
  int error_ = 0;
};

// Creates one folder level when it does not exist; failures are not reported.
void make_folder(const std::string& path);

}  // namespace morvix
