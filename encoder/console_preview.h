// "-play": every fetched frame drawn at the top-left of the terminal with
// 24-bit colour half-block characters (two pixel rows a character cell),
// scaled down to fit the terminal. Nothing is drawn when the output is not a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TConsolePreview {
 public:
  // fd: where the preview is written (standard output in the program).
  explicit TConsolePreview(int fd);

  // True when fd is a terminal, so drawing makes sense.
  bool active() const { return active_; }

  // Draws width x height pixels of a 24-bit blue-green-red picture whose rows
  // are stride bytes apart, first_row pointing at the top row (stride may be
  // negative for bottom-up pictures). Does nothing when not active.
  void show(const std::uint8_t* first_row, std::int32_t width, std::int32_t height,
            std::ptrdiff_t stride);

  // The escape text show() would write for a terminal of columns x rows cells
  // (exposed so it can be checked without a terminal).
  static std::string render(const std::uint8_t* first_row, std::int32_t width,
                            std::int32_t height, std::ptrdiff_t stride, std::int32_t columns,
                            std::int32_t rows);

 private:
  int fd_;
  bool active_;
};
