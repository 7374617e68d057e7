// What the capture library learns from, and shows to, the process it was
// loaded into: the host's parameters, its five memory cells, the folder
// separators and null device of the platform, and message boxes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "general.h"

namespace morvix {

// The host's arguments after the program name.
std::vector<std::string> read_host_parameters();

// The cells in the host: by symbol name on Linux, at the fixed addresses on
// Windows (each checked to lie in the host's own committed memory first). A
// cell that is not there stays null and is named in `missing`.
THostCells find_host_cells(const THostCellNames& names, const THostCellAddresses& addresses = {});

// "/dev/null" or "nul".
const char* null_device();
// Characters that end a folder part of a path: '/' on Linux; '\', ':' and '/' on Windows.
bool is_folder_separator(char c);
// The separator put between a folder and a name.
char folder_separator();
// The end of a line in the log: LF on Linux, CR LF in a Windows text file.
const char* line_end();

// The longest name the library takes from the host's command line: Windows
// cuts names to 254 characters, so that the NUL always fits; Linux keeps
// them whole.
std::size_t longest_host_name();

// One line on the host's standard error, where there is one (nothing is shown
// and nothing waits): for what cannot go into the log.
void write_standard_error(std::string_view line);

enum class TBoxIcon { none, error };
// A task-modal box owned by no window with an OK button. Its lines are given
// with "\n" between them.
void show_message_box(std::string_view caption, std::string_view text, TBoxIcon icon);

}  // namespace morvix
