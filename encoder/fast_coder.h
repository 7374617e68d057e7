// The fast coder of the "-old" method: every block gets the first code, in a
// fixed order of preference, that reproduces its palette indices exactly;
// 64 raw pixels otherwise. No error measure, no rate control.
#pragma once

#include <cstdint>

#include "frame_ring.h"
#include "mve_writer.h"
#include "run_settings.h"
#include "run_state.h"

class TFastCoder {
 public:
  // frame_number counts the frame being coded (1 for the first); the ring must
  // hold it (push_frame) before its first block is coded.
  TFastCoder(TFrameRing& ring, const TFrameCounters& counters, const TRunSettings& settings)
      : ring_(ring), counters_(counters), settings_(settings) {}

  // Chooses the code of block (column, row) of tf_current and appends its
  // payload (possibly nothing) to data.
  void fast_code_block(std::int32_t column, std::int32_t row, std::uint8_t& code, TBytes& data);

 private:
  TFrameRing& ring_;
  const TFrameCounters& counters_;
  const TRunSettings& settings_;
};
