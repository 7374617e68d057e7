// Whether the platform's media input may decode on a thread other than the one
// that opened it.
#pragma once

bool media_input_serves_any_thread();
