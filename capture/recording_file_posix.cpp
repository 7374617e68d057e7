#include "recording_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <filesystem>

namespace morvix {

namespace {
// At the process's file size limit the system ends the host with SIGXFSZ,
// leaving the recording without its headers. Ignored, the write fails with
// EFBIG instead and the recording is completed. A host that handles the
// signal itself keeps its handler.
void ignore_file_size_signal() {
  struct sigaction current {};
  if (::sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  }
}
TFileIdentity identity_of(const struct stat& st) {
  TFileIdentity id;
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

// The folder of a path ("." for a bare name) and its file-name part.
struct TPathParts {
  std::string folder;
  std::string file;
};
TPathParts split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(1, '.'), path};
  return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

// ".name.XXXXXX" beside the final name; a long name is cut so that the
// temporary one is still a valid file name.
std::string temporary_name(const std::string& target, unsigned attempt) {
  auto [folder, file] = split_path(target);
  constexpr std::size_t kLongestStem = NAME_MAX - 8;
  if (file.size() > kLongestStem) file.resize(kLongestStem);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                       static_cast<std::uint64_t>(std::time(nullptr)) ^
                       (std::uint64_t{attempt} + 1) * 0xBF58476D1CE4E5B9ull ^
                       static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&target));
  std::string suffix(6, 'X');
  for (char& c : suffix) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = kLetters[(seed >> 33) % (sizeof kLetters - 1)];
  }
  return folder + "/." + file + "." + suffix;
}

}  // namespace

bool same_file(const TFileIdentity& a, const TFileIdentity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

bool same_place(const std::string& a, const std::string& b) {
  if (same_file(file_identity(a), file_identity(b))) return true;
  const TPathParts parts_a = split_path(a);
  const TPathParts parts_b = split_path(b);
  return parts_a.file == parts_b.file && same_file(file_identity(parts_a.folder), file_identity(parts_b.folder));
}

TFileIdentity file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return identity_of(st);
}

TRecordingFile::~TRecordingFile() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

bool TRecordingFile::open(const std::string& name, const TFileIdentity& keep, bool& refused, TOpenMode mode) {
  refused = false;
  error_ = 0;
  name_ = name;
  temporary_.clear();
  kept_as_.clear();
  ignore_file_size_signal();
  if (mode != TOpenMode::replacement) return open_at(name, keep, refused, mode);
  struct stat existing {};
  if (::stat(name.c_str(), &existing) == 0) {
    if (same_file(identity_of(existing), keep)) {
      refused = true;
      return false;
    }
    // A device, a pipe, a folder: opened as the name says (a folder fails).
    if (!S_ISREG(existing.st_mode)) return open_at(name, keep, refused, TOpenMode::direct);
  }
  // Through a symbolic link the file it leads to is replaced, not the link.
  std::string target = name;
  struct stat link {};
  if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(name, failure);
    if (failure) {
      error_ = failure.value();
      return false;
    }
    target = resolved.string();
  }
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string temporary = temporary_name(target, attempt);
    // Created new, never over another file; the umask applies as to any new file.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error_ = errno;
      return false;
    }
    // The new file takes the old one's permissions.
    if (exists) (void)::fchmod(fd, existing.st_mode & 07777);
    handle_ = fd;
    name_ = target;
    temporary_ = temporary;
    return true;
  }
  error_ = EEXIST;
  return false;
}

bool TRecordingFile::open_at(const std::string& path, const TFileIdentity& keep, bool& refused, TOpenMode mode) {
  // Opened without O_TRUNC and compared before it is emptied: a name, a
  // symbolic link or a hard link that leads to the movie never truncates it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (mode == TOpenMode::no_link ? O_NOFOLLOW : 0),
                        0666);
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  if (same_file(identity_of(st), keep)) {
    ::close(fd);
    refused = true;
    return false;
  }
  if (S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
    error_ = errno;
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

std::size_t TRecordingFile::write_at(std::uint64_t at, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), bytes + done, size - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool TRecordingFile::truncate(std::uint64_t size) {
  if (::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0) return true;
  error_ = errno;
  return false;
}

bool TRecordingFile::close(bool keep) {
  if (!is_open()) return true;
  // The data reaches the disk before the name leads to it, so that a crash
  // right after the rename cannot leave an empty file under the final name.
  bool ok = temporary_.empty() || !keep || ::fsync(static_cast<int>(handle_)) == 0;
  if (!ok) error_ = errno;
  if (::close(static_cast<int>(handle_)) != 0 && ok) {
    ok = false;
    error_ = errno;
  }
  handle_ = kClosed;
  if (temporary_.empty()) return ok;
  if (!keep) {
    (void)::unlink(temporary_.c_str());
  } else if (!put_in_place()) {
    ok = false;
  }
  temporary_.clear();
  return ok;
}

bool TRecordingFile::put_in_place() {
  if (::rename(temporary_.c_str(), name_.c_str()) == 0) return true;
  error_ = errno;
  kept_as_ = temporary_;
  return false;
}

void TRecordingFile::remove() {
  if (!is_open()) return;
  if (!temporary_.empty()) {
    close(false);
    return;
  }
  struct stat opened {};
  struct stat named {};
  const bool ours = ::fstat(static_cast<int>(handle_), &opened) == 0 && S_ISREG(opened.st_mode) &&
                    ::stat(name_.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                    named.st_ino == opened.st_ino;
  if (ours) (void)::unlink(name_.c_str());
  close();
}

void make_folder(const std::string& path) { (void)::mkdir(path.c_str(), 0777); }

}  // namespace morvix
