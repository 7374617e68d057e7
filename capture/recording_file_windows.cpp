#include "recording_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>

namespace morvix {

namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// The errno value of a system error, so that the log words it as on Linux.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    default:
      return EIO;
  }
}

TFileIdentity identity_of(HANDLE file) {
  TFileIdentity id;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) return id;
  id.known = true;
  id.device = info.dwVolumeSerialNumber;
  id.inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return id;
}

// The folder of a path, as GetTempFileName takes it: "." for a bare name,
// "C:." for a name in a drive's current folder, else with its separator
// ("C:\\", "sub\\").
std::string folder_of(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  if (end == std::string::npos) return ".";
  return path.substr(0, end + 1) + (path[end] == ':' ? "." : "");
}

std::string file_part(const std::string& path) {
  const std::size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? path : path.substr(end + 1);
}

std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// A file of the disk, not a folder or a device such as "nul"; false when
// there is nothing of that name.
bool is_regular_file(const std::string& path, bool& exists) {
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  exists = file != INVALID_HANDLE_VALUE;
  if (!exists) return false;
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  CloseHandle(file);
  return disk && (GetFileAttributesA(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

bool same_file(const TFileIdentity& a, const TFileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// Names that differ only in letter case are the same file here.
bool same_place(const std::string& a, const std::string& b) {
  if (same_file(file_identity(a), file_identity(b))) return true;
  if (lower_case(file_part(a)) != lower_case(file_part(b))) return false;
  return same_file(file_identity(folder_of(a)), file_identity(folder_of(b)));
}

TFileIdentity file_identity(const std::string& path) {
  // Opened for no access at all: only the identity is asked for, and a file
  // that another process holds open still answers.
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const TFileIdentity id = identity_of(file);
  CloseHandle(file);
  return id;
}

TRecordingFile::~TRecordingFile() {
  if (is_open()) CloseHandle(as_handle(handle_));
}

bool TRecordingFile::open(const std::string& name, const TFileIdentity& keep, bool& refused, TOpenMode mode) {
  refused = false;
  error_ = 0;
  name_ = name;
  temporary_.clear();
  kept_as_.clear();
  if (mode != TOpenMode::replacement) return open_at(name, keep, refused, mode);
  if (same_file(file_identity(name), keep)) {
    refused = true;
    return false;
  }
  bool exists = false;
  // A device such as "nul" (or a folder, which fails there) is opened as the name says.
  if (!is_regular_file(name, exists) && exists) return open_at(name, keep, refused, TOpenMode::direct);
  // "mvxXXXX.tmp" in the folder of the final name, created by the call itself.
  char temporary[MAX_PATH + 1] = {};
  if (GetTempFileNameA(folder_of(name).c_str(), "mvx", 0, temporary) == 0) {
    error_ = errno_of(GetLastError());
    return false;
  }
  const HANDLE file = CreateFileA(temporary, GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errno_of(GetLastError());
    DeleteFileA(temporary);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  temporary_ = temporary;
  return true;
}

bool TRecordingFile::open_at(const std::string& path, const TFileIdentity& keep, bool& refused, TOpenMode mode) {
  // A symbolic link (a reparse point) named as the log is not followed.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (mode == TOpenMode::no_link && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error_ = ELOOP;
    return false;
  }
  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is compared with the
  // movie before anything in it is lost. Others may read it meanwhile (a
  // player looking at the recording as it grows).
  const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errno_of(GetLastError());
    return false;
  }
  const TFileIdentity id = identity_of(file);
  if (same_file(id, keep)) {
    CloseHandle(file);
    refused = true;
    return false;
  }
  // Only a disk file is emptied; the null device has no end to set.
  if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
    error_ = errno_of(GetLastError());
    CloseHandle(file);
    return false;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return true;
}

std::size_t TRecordingFile::write_at(std::uint64_t at, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED place{};
    const std::uint64_t offset = at + done;
    place.Offset = static_cast<DWORD>(offset);
    place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes + done, chunk, &written, &place)) {
      error_ = errno_of(GetLastError());
      break;
    }
    if (written == 0) {
      error_ = EIO;
      break;
    }
    done += written;
  }
  return done;
}

bool TRecordingFile::truncate(std::uint64_t size) {
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (SetFilePointerEx(as_handle(handle_), end, nullptr, FILE_BEGIN) && SetEndOfFile(as_handle(handle_))) return true;
  error_ = errno_of(GetLastError());
  return false;
}

bool TRecordingFile::close(bool keep) {
  if (!is_open()) return true;
  bool ok = CloseHandle(as_handle(handle_)) != 0;
  if (!ok) error_ = errno_of(GetLastError());
  handle_ = kClosed;
  if (temporary_.empty()) return ok;
  if (!keep) {
    (void)DeleteFileA(temporary_.c_str());
  } else if (!put_in_place()) {
    ok = false;
  }
  temporary_.clear();
  return ok;
}

bool TRecordingFile::put_in_place() {
  // Written through before the name leads to it, so that a crash right after
  // the move cannot leave an empty file under the final name.
  if (MoveFileExA(temporary_.c_str(), name_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  error_ = errno_of(GetLastError());
  kept_as_ = temporary_;
  return false;
}

void TRecordingFile::remove() {
  if (!is_open()) return;
  if (!temporary_.empty()) {
    close(false);
    return;
  }
  const HANDLE file = as_handle(handle_);
  const TFileIdentity opened = identity_of(file);
  const bool disk_file = GetFileType(file) == FILE_TYPE_DISK;
  close();
  // Compared after the close, when nothing of ours holds the file open.
  const TFileIdentity named = file_identity(name_);
  if (disk_file && opened.known && named.known && opened.device == named.device && opened.inode == named.inode)
    (void)DeleteFileA(name_.c_str());
}

void make_folder(const std::string& path) { (void)CreateDirectoryA(path.c_str(), nullptr); }

}  // namespace morvix
