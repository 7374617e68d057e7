// Extensions of libdirectx, outside the DirectX interfaces (nothing wraps
// them). The Windows build provides those that tovel calls
// (directx/windows/directx_windows.cpp) on top of the real DirectDraw and
// DirectSound: there the clock is the system's performance counter, the
// window is tovel's own, and what the platform has no use for (headless and
// fast-clock mode, the window part, the reason for a missing display) is
// accepted and changes nothing.
#pragma once

#include <cstdint>

// Mode bits for directx_set_mode.
constexpr std::uint32_t DIRECTX_MODE_HEADLESS = 0x1;    // no window and no audio device, even where they exist
constexpr std::uint32_t DIRECTX_MODE_FAST_CLOCK = 0x2;  // virtual clock: waiting takes no real time

extern "C" {
// Extensions of this library, outside the DirectX interfaces (nothing wraps
// them).  directx_set_mode must be called before DirectDrawCreate and
// DirectSoundCreate; without it the library is headless exactly when no
// display or audio device can be opened, and runs on the real clock.
void directx_set_mode(std::uint32_t mode_bits);
std::uint32_t directx_mode(void);
// The library's clock in microseconds since the first use.  With the fast
// clock it is virtual: it advances only through directx_sleep_us, at once.
// Sound buffer play cursors advance with this clock.
std::uint64_t directx_clock_us(void);
void directx_sleep_us(std::uint64_t microseconds);
// True once the user closed the window or pressed Esc or q in it (the player
// should stop as at the movie's end).
BOOL directx_quit_requested(void);

// The window's keys: Esc and q ask to stop (directx_quit_requested), space
// pauses and resumes, f switches full screen on and off.  The window's events
// are read whenever a picture is shown and by directx_poll_events, which a
// host calls while it waits (a paused host shows no new pictures).
void directx_poll_events(void);
// While paused the library's clock stands still, on the real and on the fast
// clock: sound buffer cursors stop, the audio devices hold what they were
// given, and a host pacing itself by the clock waits; when resumed, all go on
// from where they stopped.  directx_sleep_us takes real time while paused.
BOOL directx_paused(void);
void directx_set_paused(BOOL pause);
// The part of the primary surface the window shows (null: all of it).  The
// window takes that part's size, scaled down by directx_fit_size to the
// desktop's usable area; in full screen the part fills the screen, aspect kept.
void directx_set_window_part(const RECT* part);
// The size rule of the window: width x height scaled down, aspect kept, to
// fit max_width x max_height (never scaled up; at least one pixel a side).
void directx_fit_size(LONG width, LONG height, LONG max_width, LONG max_height, LONG* fit_width, LONG* fit_height);
// The window's size and whether it fills the screen; FALSE when there is no window.
BOOL directx_window_state(LONG* width, LONG* height, BOOL* full_screen);
// Why the window or the audio device could not be opened (SDL's own words);
// null when it was opened, when it was not needed yet, and when none was
// asked for (headless mode; no audio device on the fast clock).
const char* directx_display_problem(void);
const char* directx_sound_problem(void);
// The window a host hands to SetCooperativeLevel.  Null here: this library's
// window is its own; on Windows it is the host's window for the real DirectX.
HWND directx_window(void);
}
