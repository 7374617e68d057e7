// The temporary output files open at this moment, for the break handler that
// removes them before ending the program at once. Fixed storage, since a
// signal handler may not allocate: a slot is filled before its flag is set and
// its flag cleared before the name is reused.
#pragma once

#include <csignal>
#include <cstring>
#include <string>

inline constexpr int unfinished_file_slots = 4;
inline constexpr std::size_t longest_unfinished_path = 4096;
inline char unfinished_path[unfinished_file_slots][longest_unfinished_path];
inline volatile std::sig_atomic_t unfinished_slot_in_use[unfinished_file_slots] = {};

// The slot path now takes, or -1 when it cannot be remembered.
inline int register_unfinished_file(const std::string& path) {
  if (path.size() >= longest_unfinished_path) return -1;
  for (int i = 0; i < unfinished_file_slots; ++i) {
    if (unfinished_slot_in_use[i]) continue;
    std::memcpy(unfinished_path[i], path.c_str(), path.size() + 1);
    unfinished_slot_in_use[i] = 1;
    return i;
  }
  return -1;
}

inline void unregister_unfinished_file(int& slot) {
  if (slot >= 0) unfinished_slot_in_use[slot] = 0;
  slot = -1;
}
