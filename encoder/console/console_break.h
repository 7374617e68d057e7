// The user's break (Ctrl+C, or the terminal or system asking the program to
// stop): pass 2 ends after the current frame and the file is still completed.
#pragma once

#include <csignal>
#include <cstddef>

// What the handler writes, in this platform's line ends, and its length.
extern const char console_break_text[];
extern const std::size_t console_break_text_length;

// Set by the handler, read by the frame loop after each frame.
extern volatile std::sig_atomic_t break_requested;

// Installs console_break_handler for SIGINT, SIGTERM and SIGHUP, and lets
// the run go on when the console's reader goes away (standard output a pipe
// whose reader ended): what is written there is lost, the movie is not.
void install_console_break_handler();

// Writes "\nBreak signalled. Terminating." and sets break_requested; a
// second break removes the unfinished output files and ends the program at
// once with the break's exit status. Only async-signal-safe calls, as it runs
// inside a signal.
extern "C" void console_break_handler(int signal_number);

// While it lives, the threads this thread starts never take a break: it stays
// with the thread that writes the console and its status line, which may hold
// it back while a picture is drawn. (Left to the system, a break would run its
// handler on any thread, beside the console's own writes, and a second break
// could end the program with the status line drawn after its message.)
class TBreaksKeptFromNewThreads {
 public:
  TBreaksKeptFromNewThreads();
  ~TBreaksKeptFromNewThreads();
  TBreaksKeptFromNewThreads(const TBreaksKeptFromNewThreads&) = delete;
  TBreaksKeptFromNewThreads& operator=(const TBreaksKeptFromNewThreads&) = delete;

 private:
  alignas(8) unsigned char mask_before_[128];  // the platform's signal mask of this thread
};
