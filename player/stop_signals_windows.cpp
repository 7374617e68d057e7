#include "stop_signals.h"

#include <windows.h>

#include <csignal>

namespace tovel {
namespace {

volatile LONG g_stop_signal = 0;

// Runs on a thread of the system's own. Ctrl+C and Ctrl+Break ask the play
// loop to stop; a closing console, a log-off or a shut-down end the process
// as soon as this returns, so the handler waits there while the play loop
// completes the recording and the program returns from main.
BOOL WINAPI note_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      InterlockedExchange(&g_stop_signal, SIGINT);
      return TRUE;
    case CTRL_BREAK_EVENT:
      InterlockedExchange(&g_stop_signal, SIGBREAK);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      InterlockedExchange(&g_stop_signal, SIGTERM);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void install_stop_signals() { SetConsoleCtrlHandler(note_console_event, TRUE); }

int stop_signal() { return static_cast<int>(g_stop_signal); }

const char* stop_signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "Ctrl+C";
    case SIGBREAK:
      return "Ctrl+Break";
    case SIGTERM:
      return "console closed";
    default:
      return "unknown";
  }
}

}  // namespace tovel
