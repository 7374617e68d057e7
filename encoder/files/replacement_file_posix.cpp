#include "files/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "files/unfinished_files.h"

namespace {

std::string error_text(int error) { return std::strerror(error != 0 ? error : EIO); }

// The folder part of path ("." when it has none) and its file-name part.
void split_path(const std::string& path, std::string& folder, std::string& file) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    folder = ".";
    file = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    file = path.substr(slash + 1);
  }
}

// The permissions a file created under the final name would get: the old
// file's, or the usual ones under the process's umask.
mode_t mode_for(const struct stat* existing) {
  if (existing) return existing->st_mode & 07777;
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

void treat_file_size_limit_as_write_failure() {
  // Ignored, the signal leaves the write to fail with EFBIG, which the
  // writers report like any other failed write.
  std::signal(SIGXFSZ, SIG_IGN);
}

void remove_unfinished_files_now() noexcept {
  for (int i = 0; i < unfinished_file_slots; ++i)
    if (unfinished_slot_in_use[i]) unlink(unfinished_path[i]);
}

TReplacementFile::~TReplacementFile() { discard(); }

void TReplacementFile::open(const std::string& final_name) {
  discard();
  final_name_ = final_name;
  target_path_ = final_name;
  struct stat link_info {};
  if (lstat(final_name.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    // Writing through a link replaces the file it points to, not the link.
    std::error_code failure;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(final_name, failure);
    if (failure) throw TOutputError(final_name, failure.message());
    target_path_ = resolved.string();
  }
  struct stat existing {};
  const bool exists = stat(target_path_.c_str(), &existing) == 0;
  if (!exists && errno != ENOENT) throw TOutputError(final_name, error_text(errno));
  regular_ = !exists || S_ISREG(existing.st_mode);
  if (!regular_) {
    // A device, a pipe, a folder: written in place, as the name says.
    file_ = std::fopen(target_path_.c_str(), "wb");
    if (!file_) throw TOutputError(final_name, error_text(errno));
    return;
  }
  std::string folder, file;
  split_path(target_path_, folder, file);
  // ".name.XXXXXX" must itself be a valid file name: long names are cut.
  constexpr std::size_t longest_stem = NAME_MAX - 8;
  if (file.size() > longest_stem) file.resize(longest_stem);
  std::string pattern = folder + "/." + file + ".XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor < 0) throw TOutputError(final_name, error_text(errno));
  temporary_path_ = pattern;
  registry_slot_ = register_unfinished_file(temporary_path_);
  if (fchmod(descriptor, mode_for(exists ? &existing : nullptr)) != 0 ||
      (file_ = fdopen(descriptor, "wb")) == nullptr) {
    const int error = errno;
    ::close(descriptor);
    discard();
    throw TOutputError(final_name, error_text(error));
  }
}

void TReplacementFile::finish_writing() {
  if (!file_) return;
  int error = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) error = errno ? errno : EIO;
  // The data reaches the disk before the name points at it, so that a crash
  // right after the rename cannot leave an empty file under the final name.
  if (error == 0 && !temporary_path_.empty() && fsync(fileno(file_)) != 0) error = errno;
  if (std::fclose(file_) != 0 && error == 0) error = errno ? errno : EIO;
  file_ = nullptr;
  if (error != 0) {
    discard();
    throw TOutputError(final_name_, error_text(error));
  }
}

void TReplacementFile::commit() {
  finish_writing();
  if (temporary_path_.empty()) return;
  if (std::rename(temporary_path_.c_str(), target_path_.c_str()) != 0) {
    const int error = errno;
    discard();
    throw TOutputError(final_name_, error_text(error));
  }
  unregister_unfinished_file(registry_slot_);
  temporary_path_.clear();
}

void TReplacementFile::discard() noexcept {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  unregister_unfinished_file(registry_slot_);
  if (!temporary_path_.empty()) unlink(temporary_path_.c_str());
  temporary_path_.clear();
}
