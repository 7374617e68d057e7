// The library's clock.  On the real clock it is the monotonic time since the
// first use; with the fast clock it is a counter that only sleeping advances,
// so a player that paces itself by this clock runs as fast as it can decode
// while every cursor and timer still sees the movie's own timing.
#include <atomic>
#include <chrono>
#include <thread>

#include "directx_internal.h"

namespace directx {
namespace {

std::atomic<std::uint32_t> mode_bits{0};
std::atomic<std::uint64_t> virtual_time{0};

std::chrono::steady_clock::time_point clock_origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

}  // namespace

std::uint32_t current_mode() { return mode_bits.load(); }
bool fast_clock() { return (mode_bits.load() & DIRECTX_MODE_FAST_CLOCK) != 0; }

std::uint64_t now_us() {
  if (fast_clock()) return virtual_time.load();
  const auto elapsed = std::chrono::steady_clock::now() - clock_origin();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void sleep_us(std::uint64_t microseconds) {
  if (fast_clock()) {
    virtual_time.fetch_add(microseconds);
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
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

}
