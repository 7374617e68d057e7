#include "files/path_rules.h"

#include <windows.h>

#include <vector>

// "C:\movies\intro.avi", "C:intro.avi" and "movies/intro.avi" all name intro.avi.
const char folder_separators[] = "\\/:";

namespace {

// What tells files apart on Windows: names that differ in letter case, short
// (8.3) names and links may all lead to one file, but a file has one index on
// its volume.
struct TFileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file or folder path names; false when it cannot be
// opened (most often: it does not exist).
bool file_identity(const std::string& path, TFileIdentity& identity) {
  // No access asked for, which suffices for the information and is granted
  // beside any other program's open; backup semantics open folders too.
  const HANDLE handle = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool known = GetFileInformationByHandle(handle, &information) != 0;
  CloseHandle(handle);
  if (known) identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  return known;
}

// The full path of name as the system resolves it: the drive's current
// folder for "C:intro.avi", ".." parts, forward slashes, and the trailing
// dots and blanks the file system drops. Empty when it cannot be resolved.
std::string full_path(const std::string& name) {
  const DWORD size = GetFullPathNameA(name.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::vector<char> path(size);
  const DWORD length = GetFullPathNameA(name.c_str(), size, path.data(), nullptr);
  return length == 0 || length >= size ? std::string() : std::string(path.data(), length);
}

// Names compared as the file system compares them: letter case ignored.
bool same_spelling(const std::string& a, const std::string& b) {
  auto wide = [](const std::string& text) {
    const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::vector<wchar_t> result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, result.data(), size);
    return result;
  };
  const std::vector<wchar_t> wa = wide(a);
  const std::vector<wchar_t> wb = wide(b);
  return CompareStringOrdinal(wa.data(), -1, wb.data(), -1, TRUE) == CSTR_EQUAL;
}

// A full path's folder ("C:\" for a file in the root) and its file name.
void split_full_path(const std::string& path, std::string& folder, std::string& name) {
  const std::size_t end = path.find_last_of('\\');
  if (end == std::string::npos) {
    folder.clear();
    name = path;
    return;
  }
  const bool root = end > 0 && path[end - 1] == ':';
  folder = path.substr(0, root ? end + 1 : end);
  name = path.substr(end + 1);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  TFileIdentity identity_a;
  TFileIdentity identity_b;
  if (file_identity(a, identity_a) && file_identity(b, identity_b)) return identity_a == identity_b;
  // A name not (or not visibly) taken yet: the same name in one folder.
  const std::string path_a = full_path(a);
  const std::string path_b = full_path(b);
  if (path_a.empty() || path_b.empty()) return same_spelling(a, b);
  // A device ("nul", and "nul.pal" beside it, both "\\.\nul") holds no file
  // that could be written over.
  if (path_a.rfind("\\\\.\\", 0) == 0 || path_b.rfind("\\\\.\\", 0) == 0) return false;
  std::string folder_a, name_a, folder_b, name_b;
  split_full_path(path_a, folder_a, name_a);
  split_full_path(path_b, folder_b, name_b);
  if (!same_spelling(name_a, name_b)) return false;
  TFileIdentity folder_identity_a;
  TFileIdentity folder_identity_b;
  if (file_identity(folder_a, folder_identity_a) && file_identity(folder_b, folder_identity_b))
    return folder_identity_a == folder_identity_b;
  return same_spelling(folder_a, folder_b);
}
