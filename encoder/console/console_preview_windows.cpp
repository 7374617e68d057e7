// The "-play" preview on Windows: every fetched frame drawn by GDI at the
// top-left corner of the console window's client area, at its own size. Where
// no console window can be found the screen's drawing context is used, so the
// frame appears at the top-left of the screen.
#include "console/console_preview.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

HWND find_console_window();

namespace {

// The window with a title no other window has: the console's, once it took
// that title. The old title comes back afterwards.
HWND find_window_by_unique_title() {
  char saved[1024] = {};
  const DWORD saved_length = GetConsoleTitleA(saved, sizeof saved);
  char unique[64];
  std::snprintf(unique, sizeof unique, "%d %d", static_cast<int>(GetTickCount()),
                static_cast<int>(GetCurrentProcessId()));
  if (!SetConsoleTitleA(unique)) return nullptr;
  Sleep(40);  // the console window takes the new title asynchronously
  HWND window = FindWindowA(nullptr, unique);
  if (saved_length > 0) SetConsoleTitleA(saved);
  return window;
}

}  // namespace

HWND find_console_window() {
  // The console's own answer where the system has one (every system the
  // program runs on); the title search for consoles that do not tell.
  HWND window = GetConsoleWindow();
  if (window == nullptr) window = find_window_by_unique_title();
  return window;
}

namespace {

// The console window's drawing context (the screen's when there is no
// console window), taken once: finding the window takes 40 ms.
HDC console_dc() {
  static const HDC dc = GetDC(find_console_window());
  return dc;
}

}  // namespace

// fd is not used: GDI draws into the window, not into the output stream.
TConsolePreview::TConsolePreview(int fd) : fd_(fd), active_(console_dc() != nullptr) {}

void TConsolePreview::show(const std::uint8_t* first_row, std::int32_t width, std::int32_t height,
                           std::ptrdiff_t stride) {
  if (!active_ || first_row == nullptr || width <= 0 || height <= 0) return;
  HDC dc = console_dc();
  // A top-down 24-bit DIB of the movie's rectangle, rows on 32-bit boundaries.
  const std::size_t row_bytes = (static_cast<std::size_t>(width) * 3 + 3) / 4 * 4;
  std::vector<std::uint8_t> rows(row_bytes * static_cast<std::size_t>(height));
  for (std::int32_t y = 0; y < height; ++y)
    std::memcpy(rows.data() + y * row_bytes, first_row + y * stride, static_cast<std::size_t>(width) * 3);
  BITMAPINFO header{};
  header.bmiHeader.biSize = sizeof header.bmiHeader;
  header.bmiHeader.biWidth = width;
  header.bmiHeader.biHeight = -height;
  header.bmiHeader.biPlanes = 1;
  header.bmiHeader.biBitCount = 24;
  header.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height), 0, 0, 0,
                    static_cast<UINT>(height), rows.data(), &header, DIB_RGB_COLORS);
}
