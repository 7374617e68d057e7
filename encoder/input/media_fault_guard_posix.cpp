#include "input/media_fault_guard.h"

// FFmpeg's libraries are ordinary code of this process: a fault in them is
// the program's own, as any other is, and there is no foreign runtime whose
// aborts would need catching. A guard records nothing: it is never the
// outermost guarded call.
TMediaCallGuard::TMediaCallGuard(const std::string&) {}
TMediaCallGuard::~TMediaCallGuard() { (void)outermost_; }
