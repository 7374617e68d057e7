// The Windows build's directx.h: our names on the platform's own DirectDraw and
// DirectSound (the mingw-w64 ddraw.h and dsound.h), with the same slot lists
// as libdirectx, and the few extras of libdirectx that tovel calls on top of
// the real DirectDraw (directx_windows.cpp).
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <ddraw.h>
#include <dsound.h>

#include <cstdint>

#include "../include/directx_slots.h"

// The platform's interfaces have the slots the lists describe.
#define DIRECTX_COUNT_PLATFORM_SLOT(slot, ret, name, params, args) +1
constexpr int kIUnknownSlots = 0 DIRECTX_IUNKNOWN_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
constexpr int kIDirectDrawSlots = kIUnknownSlots DIRECTX_IDIRECTDRAW_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
constexpr int kIDirectDrawSurfaceSlots = kIUnknownSlots DIRECTX_IDIRECTDRAWSURFACE_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
constexpr int kIDirectDrawPaletteSlots = kIUnknownSlots DIRECTX_IDIRECTDRAWPALETTE_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
constexpr int kIDirectSoundSlots = kIUnknownSlots DIRECTX_IDIRECTSOUND_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
constexpr int kIDirectSoundBufferSlots = kIUnknownSlots DIRECTX_IDIRECTSOUNDBUFFER_SLOTS(DIRECTX_COUNT_PLATFORM_SLOT);
static_assert(kIDirectDrawSlots == 23);
static_assert(kIDirectDrawSurfaceSlots == 36);
static_assert(kIDirectDrawPaletteSlots == 7);
static_assert(kIDirectSoundSlots == 11);
static_assert(kIDirectSoundBufferSlots == 21);

// Mode bits for directx_set_mode, as in libdirectx.
constexpr std::uint32_t DIRECTX_MODE_HEADLESS = 0x1;    // accepted; the real DirectDraw always shows its picture
constexpr std::uint32_t DIRECTX_MODE_FAST_CLOCK = 0x2;  // accepted; the real DirectSound plays in real time

extern "C" {
void directx_set_mode(std::uint32_t mode_bits);
std::uint32_t directx_mode(void);
// Microseconds since the first use, on the system's performance counter.
std::uint64_t directx_clock_us(void);
// Sleeps, handling the player window's messages meanwhile.
void directx_sleep_us(std::uint64_t microseconds);
// True once the user closed the player window.
BOOL directx_quit_requested(void);
// Called while the host waits, so that the window's messages are handled.
void directx_poll_events(void);
// Accepted and without effect: the real DirectSound keeps playing.
BOOL directx_paused(void);
void directx_set_paused(BOOL pause);
// Accepted and without effect: the window always shows the whole screen.
void directx_set_window_part(const RECT* part);
void directx_fit_size(LONG width, LONG height, LONG max_width, LONG max_height, LONG* fit_width, LONG* fit_height);
BOOL directx_window_state(LONG* width, LONG* height, BOOL* full_screen);
// Always null: the real DirectDraw and DirectSound say their own failures.
const char* directx_display_problem(void);
const char* directx_sound_problem(void);
// The player window: DirectDraw's exclusive mode and DirectSound's priority
// level are set for it. Made at the first call.
HWND directx_window(void);
}
