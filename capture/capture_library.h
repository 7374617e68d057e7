// Everything the capture library holds for one host process: one object,
// made at load and handed by reference to every wrapper.
#pragma once

#include <unordered_set>

#include "avi_output.h"
#include "general.h"
#include "mve_probe.h"
#include "surface_state.h"

namespace morvix {

struct TCaptureLibrary {
  TCaptureSettings settings;
  TCaptureCounters counters;
  THostCellNames cell_names;
  THostCellAddresses cell_addresses;
  THostCells cells;
  TCaptureLog log;
  // The movie being played, which no output file may overwrite.
  TFileIdentity movie;
  TAviOutput avi{log, counters};
  TMovieProbe probe;
  TSurfaceCapture surface;
  // Live wrappers, so that Blt's source and SetPalette's palette are unwrapped
  // only when they really are ours (a real object passes unchanged).
  std::unordered_set<const void*> live_surfaces;
  std::unordered_set<const void*> live_palettes;
};

}  // namespace morvix
