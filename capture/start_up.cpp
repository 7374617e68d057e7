#include "start_up.h"

#include <cerrno>

#include "host_process.h"

namespace morvix {

namespace {

// A null movie_name cell means the name failed for want of a cell, not of room, so the second
// message is held back in that case.
void log_missing_cells(TCaptureLibrary& library, bool movie_name_written) {
  for (const std::string& cell : library.cells.missing)
    library.log.line("\thost cell " + cell + " not found, skipped");
  if (!movie_name_written && library.cells.movie_name != nullptr)
    library.log.line("\tmovie name does not fit into host cell " + library.cell_names.movie_name + ", skipped");
}

// Does more than log: it runs the movie probes and, for bitmaps, turns `capture_base` into a
// folder name, "demo" becoming "demo.bmps" plus the separator. It therefore has to run before the
// folder is made, and once only, or the suffix would be added twice.
void log_parameters(TCaptureLibrary& library) {
  TCaptureLog& log = library.log;
  TCaptureSettings& settings = library.settings;
  log.line("Parsing parameters:");
  if (settings.movie_name_given)
    log.line("\tinput file: " + settings.movie_name);
  else
    log.line("\tdefault input file (engage.mve)");
  if (!settings.save_enabled) {
    log.line("\tjust show, do not save");
    return;
  }
  library.probe.detect_colour_mode(settings.movie_name, log);
  if (!settings.save_to_avi) settings.capture_base += std::string(".bmps") + folder_separator();  // from here on the bitmap folder
  log.piece("\tsaving ");
  if (settings.save_to_avi) {
    log.line("to AVI file " + settings.capture_base);
    log.piece("\tFPS autodetection: ");
    library.probe.detect_frame_rate(settings.movie_name, settings.forced_30fps, log, library.avi);
  } else {
    std::string text = "to BitMaPs, frame numeration: ";
    text += settings.hex_frame_numbers ? "hex" : "decimal";
    if (!settings.bitmap_subfolders) text += ", subdirs are not created";
    log.line(text);
  }
}

// The log is never opened over the movie or the recording, nor through a
// symbolic link of its fixed name (which could lead to any file): then nothing
// is logged, and standard error says why.
void open_log(TCaptureLibrary& library) {
  const TCaptureSettings& settings = library.settings;
  TCaptureLog& log = library.log;
  if (!settings.log_enabled) {
    log.open(null_device());
    return;
  }
  const char* why = nullptr;
  if (same_file(file_identity(kLogFileName), library.movie))
    why = "is the movie being played";
  else if (settings.save_enabled && same_place(kLogFileName, settings.sound_capture_name))
    why = "is the recording";
  else if (!log.open(kLogFileName, library.movie, TOpenMode::no_link))
    why = log.refused() ? "is the movie being played" : log.error() == ELOOP ? "is a symbolic link" : nullptr;
  if (why != nullptr)
    write_standard_error(std::string("morvix: ") + kLogFileName + " " + why + ": nothing is logged");
}

}  // namespace

void library_start_up(TCaptureLibrary& library, const std::vector<std::string>& parameters) {
  TCaptureSettings& settings = library.settings;
  if (!parse_host_parameters(parameters, settings)) {
    // Nothing else is prepared: no log, no output file, no report.
    show_capture_usage();
    library.cells.write_movie_name(kDefaultMovieName);
    return;
  }
  if (settings.forced_30fps) library.avi.set_frame_delay(kForcedFrameDelay);
  const bool movie_name_written = library.cells.write_movie_name(settings.movie_name);
  derive_capture_names(settings);
  // Whatever name leads to it, the movie being played is never recorded over.
  library.movie = file_identity(settings.movie_name);
  open_log(library);

  TCaptureLog& log = library.log;
  log.line("Vistrel package, version 2.4 (13/04/2003), Hicolor revision");
  log.line("Log started");
  log_missing_cells(library, movie_name_written);
  log_parameters(library);
  log.line("Library is ready");

  if (!settings.save_enabled) {
    library.counters.report_enabled = true;
    return;
  }
  if (!settings.save_to_avi) make_folder(settings.capture_base);
  library.avi.keep_file(library.movie);
  if (library.avi.open_capture_file(settings.sound_capture_name) != 0) {
    library.avi.show_capture_error();
    return;
  }
  library.counters.report_enabled = true;
}

// The probe and the log are released on every path, including after a start-up that ended early.
void write_capture_report(TCaptureLibrary& library) {
  TCaptureLog& log = library.log;
  if (library.avi.file_open()) {
    // A host that never released its primary surface would leave a file
    // without headers or index; it is completed here instead.
    library.avi.close_capture_file();
    log.line("\toutput file was still open at unload, closed");
  }
  if (library.counters.report_enabled) {
    const TCaptureCounters& c = library.counters;
    log.line("Frame played: " + std::to_string(library.cells.frames_played_value()) +
             " frames dropped: " + std::to_string(library.cells.frames_dropped_value()));
    // After a write failure ended the recording: what the files hold.
    const std::int64_t frames = c.recording_stopped ? c.frames_recorded : c.frame_counter;
    const std::int64_t sound = c.recording_stopped ? c.sound_recorded : c.sound_bytes;
    log.line("Dump Files or Frames created: " + std::to_string(frames));
    log.line("Sound length: " + std::to_string(sound) + " bytes");
    log.line(std::to_string(c.object_count) + " objects were created");
    log.line("Library Unloaded");
  }
  library.probe.release();
  log.close();
}

}  // namespace morvix
