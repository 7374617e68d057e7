// The user's break on Windows: a console control handler. The system calls it
// on a thread of its own for Ctrl+C, Ctrl+Break, closing the console, logoff
// and shutdown alike.
#include "console/console_break.h"

#include <windows.h>

#include "files/replacement_file.h"
#include "driver/run_report.h"

const char console_break_text[] = "\r\nBreak signalled. Terminating.";
const std::size_t console_break_text_length = sizeof console_break_text - 1;

volatile std::sig_atomic_t break_requested = 0;

extern "C" void console_break_handler(int) {
  // Straight to the output handle, past the C runtime's buffer, which the
  // main thread may be filling at this moment.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), console_break_text, static_cast<DWORD>(console_break_text_length),
            &written, nullptr);
  if (break_requested) {
    // A second break: the user will not wait for the current step. Nothing
    // unfinished is left behind.
    remove_unfinished_files_now();
    ExitProcess(exit_user_break);
  }
  break_requested = 1;
}

namespace {

BOOL WINAPI on_console_event(DWORD event_type) {
  console_break_handler(static_cast<int>(event_type));
  return TRUE;  // handled: the frame loop ends the movie properly
}

}  // namespace

// The system calls the console handler on a thread of its own, whichever
// threads the program starts: there is nothing to keep from them.
TBreaksKeptFromNewThreads::TBreaksKeptFromNewThreads() : mask_before_{} {}
TBreaksKeptFromNewThreads::~TBreaksKeptFromNewThreads() = default;

void install_console_break_handler() { SetConsoleCtrlHandler(on_console_event, TRUE); }
