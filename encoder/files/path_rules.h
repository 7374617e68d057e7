// How the platform spells paths: the characters that end a folder part of a
// name ("/" here; on Windows also "\" and the ":" after a drive letter), and
// when two names lead to one file.
#pragma once

#include <string>

extern const char folder_separators[];

// True when both names lead to one file (by its identity on the file system,
// whatever the spelling: links, and on Windows letter case), or, where a file
// does not exist yet, to one place: the same name in one folder.
bool same_file(const std::string& a, const std::string& b);
