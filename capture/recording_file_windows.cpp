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

}  // namespace

TFileIdentity file_identity(const std::string& path) {
  // Opened for no access at all: only the identity is asked for, and a file
  // that another process holds open still answers.
  const HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  const TFileIdentity id = identity_of(file);
  CloseHandle(file);
  return id;
}

TRecordingFile::~TRecordingFile() {
  if (is_open()) CloseHandle(as_handle(handle_));
}

bool TRecordingFile::open(const std::string& name, const TFileIdentity& keep, bool& refused) {
  refused = false;
  error_ = 0;
  // OPEN_ALWAYS rather than CREATE_ALWAYS: the file is compared with the
  // movie before anything in it is lost. Others may read it meanwhile (a
  // player looking at the recording as it grows).
  const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errno_of(GetLastError());
    return false;
  }
  const TFileIdentity id = identity_of(file);
  if (keep.known && id.known && id.device == keep.device && id.inode == keep.inode) {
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
  name_ = name;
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

bool TRecordingFile::close() {
  if (!is_open()) return true;
  const bool ok = CloseHandle(as_handle(handle_)) != 0;
  if (!ok) error_ = errno_of(GetLastError());
  handle_ = kClosed;
  return ok;
}

void TRecordingFile::remove() {
  if (!is_open()) return;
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
