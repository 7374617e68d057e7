// "-play": every fetched frame drawn at the top-left of the terminal with
// 24-bit colour half-block characters (two pixel rows a character cell),
// scaled down to fit the terminal. Nothing is drawn when the output is not a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The top rows of the terminal given to the picture, so that the console
// lines scroll below it instead of being drawn over. The terminal console
// (console_status.h) provides it while it owns standard output.
class TPictureScreen {
 public:
  virtual ~TPictureScreen() = default;
  // Keeps rows 1 to picture_rows of a terminal of columns x rows cells for
  // the picture from now on; the text goes on below. Called before every
  // picture, so a changed terminal size gets a new layout.
  virtual void keep_top_rows(std::int32_t picture_rows, std::int32_t columns, std::int32_t rows) = 0;
};

// The screen in charge of standard output's terminal, or null: then the
// picture is drawn over whatever the terminal shows. One for the process, as
// standard output is.
inline TPictureScreen*& picture_screen() {
  static TPictureScreen* screen = nullptr;
  return screen;
}

// Cell rows left to the picture on a terminal of rows rows when the console
// lines keep a region of their own below it.
inline std::int32_t picture_row_budget(std::int32_t rows) {
  const std::int32_t text_rows = rows / 3 > 6 ? rows / 3 : 6;
  return rows - text_rows >= 1 ? rows - text_rows : (rows > 1 ? 1 : 0);
}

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

  // The escape text show() would write when the picture may take columns x
  // rows cells at the top-left (exposed so it can be checked without a
  // terminal).
  static std::string render(const std::uint8_t* first_row, std::int32_t width,
                            std::int32_t height, std::ptrdiff_t stride, std::int32_t columns,
                            std::int32_t rows);

 private:
  int fd_;
  bool active_;
};
