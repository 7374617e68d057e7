#include "input/media_thread.h"

// AVIFile's stream and frame objects are COM objects of the apartment of the
// thread that opened them: another thread may call them only through
// marshalled interface pointers. The frames are read where they were opened.
bool media_input_serves_any_thread() { return false; }
