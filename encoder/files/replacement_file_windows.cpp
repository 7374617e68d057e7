// Output files that appear only when complete, on Windows: written under a
// unique temporary name (".name.XXXXXX", as on POSIX) in the folder of the
// final name, flushed to the disk, then moved over the final name in one
// step. DOS device names ("nul", "con" ...) are written in place.
#include "files/replacement_file.h"

#include <windows.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "files/path_rules.h"
#include "files/unfinished_files.h"

namespace {

std::string system_error_text(DWORD error) {
  char text[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                     sizeof text, nullptr) == 0)
    return "error " + std::to_string(error);
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  return s;
}

std::size_t folder_end(const std::string& path) { return path.find_last_of(folder_separators); }

// "nul", "con", "com1" ... with any extension and in any folder name a device.
bool is_device_name(const std::string& path) {
  const std::size_t end = folder_end(path);
  std::string stem = path.substr(end == std::string::npos ? 0 : end + 1);
  stem = stem.substr(0, stem.find('.'));
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (stem == "nul" || stem == "con" || stem == "aux" || stem == "prn") return true;
  return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

// Creates a file of a new name ".<file>.XXXXXX" in folder (with its
// separator, or empty for the current one) and opens it for writing; its
// name in path. Shared for deletion, so that the break and fault handlers
// can remove it while it is still open (the system then removes it when the
// process ends), which a file of fopen's cannot be. Null on failure, the
// reason in failure.
std::FILE* create_temporary_file(const std::string& folder, std::string file, std::string& path,
                                 std::string& failure) {
  // ".name.XXXXXX" must itself be a valid file name: long names are cut.
  constexpr std::size_t longest_stem = 255 - 8;
  if (file.size() > longest_stem) file.resize(longest_stem);
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // names are not case-sensitive
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t state = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, 'a');
    for (char& c : suffix) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      c = letters[(state >> 33) % (sizeof letters - 1)];
    }
    path = folder + "." + file + "." + suffix;
    const HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      failure = system_error_text(error);
      return nullptr;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    std::FILE* stream = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
    if (stream == nullptr) {
      failure = std::strerror(errno);
      if (descriptor < 0)
        CloseHandle(handle);
      else
        _close(descriptor);
      DeleteFileA(path.c_str());
    }
    return stream;
  }
  failure = system_error_text(ERROR_FILE_EXISTS);
  return nullptr;
}

}  // namespace

// A file that outgrows what the system allows fails its write here; there is
// no signal to turn off.
void treat_file_size_limit_as_write_failure() {}

void remove_unfinished_files_now() noexcept {
  for (int i = 0; i < unfinished_file_slots; ++i)
    if (unfinished_slot_in_use[i]) DeleteFileA(unfinished_path[i]);
}

TReplacementFile::~TReplacementFile() { discard(); }

void TReplacementFile::open(const std::string& final_name) {
  discard();
  final_name_ = final_name;
  target_path_ = final_name;
  const DWORD attributes = GetFileAttributesA(final_name.c_str());
  regular_ = !is_device_name(final_name) &&
             (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
  if (!regular_) {
    file_ = std::fopen(target_path_.c_str(), "wb");
    if (!file_) throw TOutputError(final_name, std::strerror(errno));
    return;
  }
  const std::size_t end = folder_end(final_name);
  const std::string folder = end == std::string::npos ? "" : final_name.substr(0, end + 1);
  std::string temporary, failure;
  // In the final folder, so that the move at the end stays on one volume.
  file_ = create_temporary_file(folder, final_name.substr(end == std::string::npos ? 0 : end + 1), temporary,
                                failure);
  if (!file_) throw TOutputError(final_name, failure);
  temporary_path_ = temporary;
  registry_slot_ = register_unfinished_file(temporary_path_);
}

void TReplacementFile::finish_writing() {
  if (!file_) return;
  std::string failure;
  if (std::fflush(file_) != 0 || std::ferror(file_)) failure = std::strerror(errno ? errno : EIO);
  // The data reaches the disk before the name points at it.
  if (failure.empty() && !temporary_path_.empty() && _commit(_fileno(file_)) != 0) failure = std::strerror(errno);
  if (std::fclose(file_) != 0 && failure.empty()) failure = std::strerror(errno ? errno : EIO);
  file_ = nullptr;
  if (!failure.empty()) {
    discard();
    throw TOutputError(final_name_, failure);
  }
}

void TReplacementFile::commit() {
  finish_writing();
  if (temporary_path_.empty()) return;
  if (!MoveFileExA(temporary_path_.c_str(), target_path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string failure = system_error_text(GetLastError());
    discard();
    throw TOutputError(final_name_, failure);
  }
  unregister_unfinished_file(registry_slot_);
  temporary_path_.clear();
}

void TReplacementFile::discard() noexcept {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  unregister_unfinished_file(registry_slot_);
  if (!temporary_path_.empty()) DeleteFileA(temporary_path_.c_str());
  temporary_path_.clear();
}
