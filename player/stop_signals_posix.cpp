#include "stop_signals.h"

#include <signal.h>

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace tovel {
namespace {

volatile std::sig_atomic_t g_stop_signal = 0;

// Async-signal-safe: it only notes the signal; the play loop does the rest.
extern "C" void note_stop_signal(int signal_number) { g_stop_signal = signal_number; }

}  // namespace

void install_stop_signals() {
  // A console reader that goes away (tovel ... | head) must not end the
  // player mid-movie with SIGPIPE: its lines are then lost, the playback and
  // the recording go on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction action {};
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a sleep in the play loop ends at once.
  action.sa_flags = 0;
  for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A signal ignored by whoever started the player (nohup) stays ignored.
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

int stop_signal() { return g_stop_signal; }

const char* stop_signal_name(int signal_number) { return strsignal(signal_number); }

}  // namespace tovel
