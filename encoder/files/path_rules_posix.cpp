#include "files/path_rules.h"

#include <filesystem>

const char folder_separators[] = "/";

bool same_file(const std::string& a, const std::string& b) {
  // One device and inode: the same name, a symbolic or a hard link.
  std::error_code failure;
  if (std::filesystem::equivalent(a, b, failure)) return true;
  if (std::filesystem::exists(a, failure) && std::filesystem::exists(b, failure)) return false;
  const std::filesystem::path pa = std::filesystem::weakly_canonical(std::filesystem::absolute(a, failure), failure);
  const std::filesystem::path pb = std::filesystem::weakly_canonical(std::filesystem::absolute(b, failure), failure);
  return !failure && pa == pb;
}
