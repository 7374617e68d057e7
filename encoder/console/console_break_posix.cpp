#include "console/console_break.h"

#include <pthread.h>
#include <unistd.h>

#include <initializer_list>

#include "files/replacement_file.h"
#include "driver/run_report.h"

const char console_break_text[] = "\nBreak signalled. Terminating.";
const std::size_t console_break_text_length = sizeof console_break_text - 1;

volatile std::sig_atomic_t break_requested = 0;

extern "C" void console_break_handler(int) {
  // write(2) is safe inside a signal handler; stdio is not. Standard output
  // may be a pipe that is gone; there is nothing useful to do about that here.
  const ssize_t ignored = write(STDOUT_FILENO, console_break_text, console_break_text_length);
  (void)ignored;
  if (break_requested) {
    // A second break: the user will not wait for the current step (a long
    // pass 1, an input that never answers). Nothing unfinished is left behind.
    remove_unfinished_files_now();
    _exit(exit_user_break);
  }
  break_requested = 1;
}

// A new thread starts with its creator's signal mask: blocked while it is
// made, the breaks stay blocked in it; the creator's own mask comes back after.
TBreaksKeptFromNewThreads::TBreaksKeptFromNewThreads() {
  static_assert(sizeof(sigset_t) <= sizeof mask_before_);
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&breaks, signal_number);
  pthread_sigmask(SIG_BLOCK, &breaks, reinterpret_cast<sigset_t*>(mask_before_));
}

TBreaksKeptFromNewThreads::~TBreaksKeptFromNewThreads() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(mask_before_), nullptr);
}

void install_console_break_handler() {
  struct sigaction action = {};
  action.sa_handler = console_break_handler;
  sigemptyset(&action.sa_mask);
  // Restart interrupted reads and writes so a break never fails a file write.
  action.sa_flags = SA_RESTART;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
  // A console that goes away (the reader of a pipe ended: `| head`, a `| tee`
  // ended by the same Ctrl+C) must not end the run: its writes fail quietly
  // instead, and the movie is finished as without a console.
  std::signal(SIGPIPE, SIG_IGN);
}
