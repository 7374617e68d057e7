// The library's clock.  On the real clock it is the monotonic time since the
// first use; with the fast clock it is a counter that only sleeping advances,
// so a player that paces itself by this clock runs as fast as it can decode
// while every cursor and timer still sees the movie's own timing.  While the
// user has paused the player, either clock stands still: cursors and timers
// resume where they stopped, and no time is counted as lost.
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "directx_internal.h"

namespace directx {
namespace {

std::atomic<std::uint32_t> mode_bits{0};
std::atomic<std::uint64_t> virtual_time{0};

// The pause: the clock's value when it stopped, and the real time spent in
// pauses so far (the real clock runs that much behind the monotonic time).
std::mutex pause_mutex;
bool paused_now = false;
std::uint64_t stopped_at_us = 0;
std::uint64_t paused_total_us = 0;

std::chrono::steady_clock::time_point clock_origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

std::uint64_t real_elapsed_us() {
  const auto elapsed = std::chrono::steady_clock::now() - clock_origin();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

// The clock's value; pause_mutex held.
std::uint64_t clock_value_us() {
  if (paused_now) return stopped_at_us;
  if (fast_clock()) return virtual_time.load();
  return real_elapsed_us() - paused_total_us;
}

}  // namespace

std::uint32_t current_mode() { return mode_bits.load(); }
bool fast_clock() { return (mode_bits.load() & DIRECTX_MODE_FAST_CLOCK) != 0; }

std::uint64_t now_us() {
  std::lock_guard<std::mutex> lock(pause_mutex);
  return clock_value_us();
}

void sleep_us(std::uint64_t microseconds) {
  // Paused, a sleep takes real time whatever the clock, so that a host
  // waiting for the end of the pause does not spin.
  if (fast_clock() && !paused()) {
    virtual_time.fetch_add(microseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

bool paused() {
  std::lock_guard<std::mutex> lock(pause_mutex);
  return paused_now;
}

bool set_paused(bool pause) {
  std::lock_guard<std::mutex> lock(pause_mutex);
  if (pause == paused_now) return false;
  if (pause) {
    stopped_at_us = clock_value_us();
    paused_now = true;
  } else {
    // The real clock goes on from the value it stopped at.
    if (!fast_clock()) paused_total_us = real_elapsed_us() - stopped_at_us;
    paused_now = false;
  }
  return true;
}

}  // namespace directx

extern "C" {

void directx_set_mode(std::uint32_t bits) {
  directx::clock_origin();
  directx::mode_bits.store(bits);
}
std::uint32_t directx_mode(void) { return directx::current_mode(); }
std::uint64_t directx_clock_us(void) { return directx::now_us(); }
void directx_sleep_us(std::uint64_t microseconds) { directx::sleep_us(microseconds); }
BOOL directx_quit_requested(void) { return directx::TPresenter::instance().quit_requested() ? 1 : 0; }
BOOL directx_paused(void) { return directx::paused() ? 1 : 0; }
void directx_set_paused(BOOL pause) {
  if (directx::set_paused(pause != 0)) directx::TPresenter::instance().hold_audio(pause != 0);
}

}
