#include "recording_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
}  // namespace

TFileIdentity file_identity(const std::string& path) {
  TFileIdentity id;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return id;
  id.known = true;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  return id;
}

TRecordingFile::~TRecordingFile() {
  if (is_open()) ::close(static_cast<int>(handle_));
}

bool TRecordingFile::open(const std::string& name, const TFileIdentity& keep, bool& refused) {
  refused = false;
  error_ = 0;
  ignore_file_size_signal();
  // Opened without O_TRUNC and compared before it is emptied: a name, a
  // symbolic link or a hard link that leads to the movie never truncates it.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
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
  if (keep.known && static_cast<std::uint64_t>(st.st_dev) == keep.device &&
      static_cast<std::uint64_t>(st.st_ino) == keep.inode) {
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
  name_ = name;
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

bool TRecordingFile::close() {
  if (!is_open()) return true;
  const bool ok = ::close(static_cast<int>(handle_)) == 0;
  if (!ok) error_ = errno;
  handle_ = kClosed;
  return ok;
}

void TRecordingFile::remove() {
  if (!is_open()) return;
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
