// The program's message boxes: the usage text and the allocation failure.
#pragma once

#include <string>

// Shows text under caption and returns once the user has closed it. On
// Windows a task-modal box with the single OK button and no icon, where the
// program has a console window of its own (started from the desktop), and
// the text form below everywhere else, so that a run from a console, a batch
// file or another program never waits for a click. On POSIX always the text
// form. caption_on_console: the caption already stands on standard output
// above (the banner).
void show_message_box(const std::string& caption, const std::string& text, bool caption_on_console = false);

// The text form of a box, on standard error: the caption as a first line
// (left out when caption_on_console and standard error goes where standard
// output goes), then the text, a line end added where the text has none.
void write_message_text(const std::string& caption, const std::string& text, bool caption_on_console);

// True when standard error leads to the same file, terminal or console as
// standard output.
bool error_stream_joins_output();
