// The library's start-up inside the host and its report at unload.
#pragma once

#include <string>
#include <vector>

#include "capture_library.h"

namespace morvix {

// Reads the parameters, hands the movie name to the host, opens the log,
// probes the movie and opens the output file. `library.cells` must already
// hold the host cells.
void library_start_up(TCaptureLibrary& library, const std::vector<std::string>& parameters);

// The report into the log, then the log is closed.
void write_capture_report(TCaptureLibrary& library);

}  // namespace morvix
