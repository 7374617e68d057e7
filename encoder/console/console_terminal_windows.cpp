// On Windows the console lines go to the console window as they are: no
// status line, and "-play" draws beside the text through GDI.
#include "console/console_status.h"

std::unique_ptr<TTerminalPort> terminal_port() { return nullptr; }
