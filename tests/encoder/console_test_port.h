// A terminal port for the console tests: a size, a clock and breaks that the
// test sets, and what the console prepared for a break, kept for the test to
// read.
#pragma once

#include <string>

#include "console/console_status.h"

namespace console_kit {

struct TFakeState {
  TTerminalSize size;
  double now = 0.0;
  // Added to now at every reading: a clock that moves with the work done,
  // whatever the machine's speed (0: the test moves it itself).
  double step = 0.0;
  long breaks = 0;
  std::string break_erase;  // as last prepared for a break
  bool alternate = false;
  int held = 0;  // breaks held back now
  std::string alternate_text;  // as told for a break that ends the program
};

class TFakePort final : public TTerminalPort {
 public:
  explicit TFakePort(TFakeState& state) : state_(state) {}
  TTerminalSize size() override { return state_.size; }
  double seconds() override {
    state_.now += state_.step;
    return state_.now;
  }
  long breaks_signalled() override { return state_.breaks; }
  void prepare_break(const std::string& erase_status, bool alternate_screen) override {
    if (alternate_screen != state_.alternate) state_.alternate_text.clear();
    state_.break_erase = erase_status;
    state_.alternate = alternate_screen;
  }
  void hold_breaks(bool hold) override { state_.held += hold ? 1 : -1; }
  void alternate_screen_text(const char* text, std::size_t length) override {
    state_.alternate_text.append(text, length);
  }

 private:
  TFakeState& state_;
};

}  // namespace console_kit
