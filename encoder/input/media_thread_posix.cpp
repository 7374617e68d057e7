#include "input/media_thread.h"

// FFmpeg's demuxer and decoder are plain objects: any one thread at a time
// may use them.
bool media_input_serves_any_thread() { return true; }
