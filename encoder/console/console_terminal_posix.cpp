// The terminal behind standard output on POSIX systems: its size, a steady
// clock, and the breaks, whose handler writes onto the terminal inside the
// signal, past the console's buffer.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "console/console_break.h"
#include "console/console_status.h"

namespace {

constexpr int break_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int break_signal_count = sizeof break_signals / sizeof break_signals[0];

// Shared with the signal handler, which may run between any two statements
// of the program: the length is set to 0 before the text changes and to its
// new value only once the text is complete.
char erase_text[8192];
volatile std::sig_atomic_t erase_length = 0;
volatile std::sig_atomic_t alternate_screen = 0;
// The console lines written on the alternate screen, appended to while it is
// in use: the length grows only after the bytes are in place. A run that
// prints more keeps what fits.
char shown_text[1 << 18];
volatile std::sig_atomic_t shown_length = 0;
volatile std::sig_atomic_t break_count = 0;
struct sigaction previous_actions[break_signal_count];

void write_all(const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t n = write(STDOUT_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Runs before the break handler it was put in front of: the status line goes
// before the break message is written; and when this break is one that ends
// the program at once (a break is already pending), the terminal leaves the
// alternate screen and its scroll region first, so the shell gets back a
// normal screen, and the lines written there are written again on it. Only
// write(2) and flag accesses: it runs inside a signal.
extern "C" void terminal_break_handler(int signal_number) {
  const int saved_errno = errno;
  const std::sig_atomic_t length = erase_length;
  if (length > 0) write_all(erase_text, static_cast<std::size_t>(length));
  erase_length = 0;
  if (break_requested && alternate_screen) {
    static const char reset[] = "\x1b[r\x1b[?1049l";
    write_all(reset, sizeof reset - 1);
    write_all(shown_text, static_cast<std::size_t>(shown_length));
  }
  break_count = break_count + 1;
  errno = saved_errno;
  for (int i = 0; i < break_signal_count; ++i) {
    if (break_signals[i] != signal_number) continue;
    const struct sigaction& next = previous_actions[i];
    if (next.sa_handler == SIG_IGN) return;
    if (next.sa_handler == SIG_DFL) {
      signal(signal_number, SIG_DFL);
      raise(signal_number);
      return;
    }
    next.sa_handler(signal_number);
  }
}

class TStdoutTerminal final : public TTerminalPort {
 public:
  TStdoutTerminal() {
    struct sigaction action = {};
    action.sa_handler = terminal_break_handler;
    // One break at a time: the handlers share the erase text.
    sigemptyset(&action.sa_mask);
    for (int signal_number : break_signals) sigaddset(&action.sa_mask, signal_number);
    for (int i = 0; i < break_signal_count; ++i) {
      sigaction(break_signals[i], nullptr, &previous_actions[i]);
      action.sa_flags = previous_actions[i].sa_flags & SA_RESTART;
      sigaction(break_signals[i], &action, nullptr);
    }
  }

  ~TStdoutTerminal() override {
    for (int i = 0; i < break_signal_count; ++i) sigaction(break_signals[i], &previous_actions[i], nullptr);
    erase_length = 0;
    alternate_screen = 0;
    shown_length = 0;
  }

  TTerminalSize size() override {
    winsize window{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0 || window.ws_col == 0 || window.ws_row == 0)
      return TTerminalSize{};
    return TTerminalSize{window.ws_col, window.ws_row};
  }

  double seconds() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  }

  long breaks_signalled() override { return break_count; }

  void prepare_break(const std::string& erase_status, bool in_alternate_screen) override {
    erase_length = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (!erase_status.empty() && erase_status.size() <= sizeof erase_text) {
      std::memcpy(erase_text, erase_status.data(), erase_status.size());
      std::atomic_signal_fence(std::memory_order_seq_cst);
      erase_length = static_cast<std::sig_atomic_t>(erase_status.size());
    }
    if ((alternate_screen != 0) != in_alternate_screen) shown_length = 0;
    alternate_screen = in_alternate_screen ? 1 : 0;
  }

  void alternate_screen_text(const char* text, std::size_t length) override {
    const std::size_t used = static_cast<std::size_t>(shown_length);
    length = std::min(length, sizeof shown_text - used);
    std::memcpy(shown_text + used, text, length);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    shown_length = static_cast<std::sig_atomic_t>(used + length);
  }

  void hold_breaks(bool hold) override {
    if (hold && held_++ == 0) {
      sigset_t breaks;
      sigemptyset(&breaks);
      for (int signal_number : break_signals) sigaddset(&breaks, signal_number);
      sigprocmask(SIG_BLOCK, &breaks, &mask_before_);
    } else if (!hold && held_ > 0 && --held_ == 0) {
      sigprocmask(SIG_SETMASK, &mask_before_, nullptr);  // a break that waited is handled here
    }
  }

 private:
  int held_ = 0;
  sigset_t mask_before_{};
};

}  // namespace

std::unique_ptr<TTerminalPort> terminal_port() {
  if (isatty(STDOUT_FILENO) != 1) return nullptr;
  // A terminal that says it moves no cursor (an editor's shell buffer) gets
  // the console lines alone.
  const char* kind = std::getenv("TERM");
  if (kind != nullptr && std::strcmp(kind, "dumb") == 0) return nullptr;
  return std::make_unique<TStdoutTerminal>();
}
