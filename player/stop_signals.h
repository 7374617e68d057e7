// SIGINT, SIGTERM and SIGHUP end the player as the movie's end does: the play
// loop sees the request, the sound stops, the dump is completed and the
// DirectDraw objects are released, so that a capture library completes its
// recording.
#pragma once

namespace tovel {

// Installs the handler (a signal ignored at start, as under nohup, stays
// ignored), and ignores SIGPIPE: a write to a console whose reader went away
// fails and the player goes on.
void install_stop_signals();
// The signal that asked the player to stop, or 0.
int stop_signal();
// The signal's name for the message that the player was stopped.
const char* stop_signal_name(int signal_number);

}  // namespace tovel
