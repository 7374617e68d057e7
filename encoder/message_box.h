// The program's message boxes: the usage text and the allocation failure.
#pragma once

#include <string>

// Shows text under caption and returns once the user has closed it. On
// Windows a task-modal box with the single OK button and no icon; on POSIX the
// caption as a first line and the text on standard error (a line end added
// where the text has none). caption_on_console: the caption already stands on
// standard output above (the banner), so the text-only form leaves it out
// where standard error goes to the same place.
void show_message_box(const std::string& caption, const std::string& text, bool caption_on_console = false);
