// The extras of libdirectx that tovel calls, on top of the real DirectDraw and
// DirectSound: the clock and sleeps, the player window that the real DirectX
// needs for its cooperative levels, and the window's keys. Where the platform
// has nothing to do (headless or fast-clock mode, the window part) the call is
// accepted and changes nothing. The extras tovel does not call (pausing, the
// window's size rule) are not provided here.
#include <windows.h>

#include <algorithm>

#include "directx.h"

namespace {

std::uint32_t g_mode = 0;
HWND g_window = nullptr;
volatile LONG g_quit = 0;

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      // The player stops as at the movie's end and destroys nothing itself:
      // DirectDraw still holds the window until the player releases it.
      InterlockedExchange(&g_quit, 1);
      return 0;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE || wparam == 'Q') InterlockedExchange(&g_quit, 1);
      return 0;
    case WM_SETCURSOR:
      SetCursor(nullptr);
      return TRUE;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

void handle_messages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) InterlockedExchange(&g_quit, 1);
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

LONGLONG counter_frequency() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return f.QuadPart > 0 ? f.QuadPart : 1;
  }();
  return frequency;
}

BOOL CALLBACK note_sound_device(LPGUID, LPCSTR, LPCSTR, LPVOID found) {
  *static_cast<bool*>(found) = true;
  return FALSE;
}

}  // namespace

extern "C" {

void directx_set_mode(std::uint32_t mode_bits) { g_mode = mode_bits; }
std::uint32_t directx_mode(void) { return g_mode; }

std::uint64_t directx_clock_us(void) {
  static const LONGLONG start = [] {
    // Sleeps of a few milliseconds, as the play loop makes them.
    timeBeginPeriod(1);
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const LONGLONG ticks = now.QuadPart - start;
  const LONGLONG frequency = counter_frequency();
  return static_cast<std::uint64_t>(ticks / frequency * 1000000 + ticks % frequency * 1000000 / frequency);
}

void directx_sleep_us(std::uint64_t microseconds) {
  const std::uint64_t end = directx_clock_us() + microseconds;
  for (;;) {
    handle_messages();
    const std::uint64_t now = directx_clock_us();
    if (now >= end) return;
    const DWORD wait = static_cast<DWORD>(std::min<std::uint64_t>((end - now + 999) / 1000, 1000));
    MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT);
  }
}

BOOL directx_quit_requested(void) {
  handle_messages();
  return g_quit != 0;
}

void directx_poll_events(void) { handle_messages(); }

void directx_set_window_part(const RECT*) {}

const char* directx_display_problem(void) { return nullptr; }
// DirectSound with no device at all fails at its creation; the player says so
// before it tries. (This is also why tovel imports DirectSoundEnumerateA.)
const char* directx_sound_problem(void) {
  static const bool no_device = [] {
    bool found = false;
    return FAILED(DirectSoundEnumerateA(note_sound_device, &found)) || !found;
  }();
  return no_device ? "DirectSound lists no device" : nullptr;
}

HWND directx_window(void) {
  if (g_window != nullptr) return g_window;
  WNDCLASSA type{};
  type.lpfnWndProc = window_procedure;
  type.hInstance = GetModuleHandleA(nullptr);
  type.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  type.lpszClassName = "tovel";
  RegisterClassA(&type);
  // A borderless window of the screen's size: the whole display in exclusive
  // mode, the top-left 640 x 480 of the desktop otherwise.
  g_window = CreateWindowExA(WS_EX_TOPMOST, "tovel", "tovel", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                             type.hInstance, nullptr);
  handle_messages();
  return g_window;
}

}  // extern "C"
