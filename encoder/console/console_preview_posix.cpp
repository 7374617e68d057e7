// The "-play" preview: the decoded frame in 24-bit colour half blocks at the
// top-left of the terminal, in the rows the terminal console keeps for it.
#include "console/console_preview.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <iostream>

namespace {

void append_number(std::string& out, int v) {
  char text[8];
  int n = std::snprintf(text, sizeof text, "%d", v);
  out.append(text, static_cast<std::size_t>(n));
}

void append_colour(std::string& out, const char* kind, const std::uint8_t* bgr) {
  out += "\x1b[";
  out += kind;
  out += ";2;";
  append_number(out, bgr[2]);
  out += ';';
  append_number(out, bgr[1]);
  out += ';';
  append_number(out, bgr[0]);
  out += 'm';
}

// How a picture is scaled into the cells it may take: only ever down, keeping
// its proportions, two pixel rows a cell.
struct TPictureCells {
  double step = 1.0;      // source pixels per output pixel
  int out_w = 0;          // output pixels across (= cells across)
  int out_h = 0;          // output pixel rows
  int cell_rows = 0;
};

TPictureCells picture_cells(std::int32_t width, std::int32_t height, std::int32_t columns, std::int32_t rows) {
  TPictureCells cells;
  if (width <= 0 || height <= 0 || columns <= 0 || rows <= 0) return cells;
  const double fit_x = static_cast<double>(width) / columns;
  const double fit_y = static_cast<double>(height) / (2.0 * rows);
  cells.step = std::max({1.0, fit_x, fit_y});
  cells.out_w = std::max(1, static_cast<int>(width / cells.step));
  cells.out_h = std::max(1, static_cast<int>(height / cells.step));
  cells.cell_rows = (cells.out_h + 1) / 2;
  return cells;
}

}  // namespace

TConsolePreview::TConsolePreview(int fd) : fd_(fd), active_(isatty(fd) == 1) {}

std::string TConsolePreview::render(const std::uint8_t* first_row, std::int32_t width, std::int32_t height,
                                    std::ptrdiff_t stride, std::int32_t columns, std::int32_t rows) {
  std::string out;
  if (first_row == nullptr) return out;
  const TPictureCells cells = picture_cells(width, height, columns, rows);
  if (cells.cell_rows == 0) return out;
  const double step = cells.step;
  const int out_w = cells.out_w;
  const int out_h = cells.out_h;
  const int cell_rows = cells.cell_rows;
  out.reserve(static_cast<std::size_t>(out_w) * cell_rows * 40 + 64);
  out += "\x1b" "7";  // keep the cursor where the progress text is
  for (int cy = 0; cy < cell_rows; ++cy) {
    out += "\x1b[";
    append_number(out, cy + 1);
    out += ";1H";
    const int upper_y = std::min(height - 1, static_cast<int>(2 * cy * step));
    const bool has_lower = 2 * cy + 1 < out_h;
    const int lower_y = std::min(height - 1, static_cast<int>((2 * cy + 1) * step));
    const std::uint8_t* upper = first_row + upper_y * stride;
    const std::uint8_t* lower = first_row + lower_y * stride;
    static const std::uint8_t black[3] = {0, 0, 0};
    for (int cx = 0; cx < out_w; ++cx) {
      const int x = std::min(width - 1, static_cast<int>(cx * step));
      append_colour(out, "38", upper + 3 * x);
      append_colour(out, "48", has_lower ? lower + 3 * x : black);
      out += "\xe2\x96\x80";  // upper half block
    }
    out += "\x1b[0m";
  }
  out += "\x1b" "8";
  return out;
}

void TConsolePreview::show(const std::uint8_t* first_row, std::int32_t width, std::int32_t height,
                           std::ptrdiff_t stride) {
  if (!active_) return;
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    size.ws_col = 80;
    size.ws_row = 24;
  }
  // With a screen in charge, the console lines keep the rows below the
  // picture; without one the picture leaves the last row to the progress.
  TPictureScreen* screen = picture_screen();
  const std::int32_t rows = screen ? picture_row_budget(size.ws_row) : size.ws_row - 1;
  const TPictureCells cells = picture_cells(width, height, size.ws_col, rows);
  if (cells.cell_rows == 0) return;
  if (screen) screen->keep_top_rows(cells.cell_rows, size.ws_col, size.ws_row);
  const std::string text = render(first_row, width, height, stride, size.ws_col, rows);
  // What the console stream holds must reach the terminal before the picture.
  std::cout.flush();
  std::fflush(stdout);
  // A break's message, written inside its signal, waits until the picture is
  // complete and the cursor back below it, rather than landing in the middle
  // of an escape sequence or in the picture's rows.
  sigset_t breaks, before;
  sigemptyset(&breaks);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, signal_number);
  sigprocmask(SIG_BLOCK, &breaks, &before);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
