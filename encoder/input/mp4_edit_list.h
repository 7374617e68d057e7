// The edit lists of MP4 and QuickTime files, which say when a track's first
// sample is presented.
#pragma once

#include <string>


// The time a stream's first sample is presented at, from the time the reader
// gave it. A reader that hands out an MP4 track's media times instead of its
// presentation times (Wine's, which starts a B-frame video late by its
// reordering delay and AAC sound by its priming) is corrected by the track's
// edit list; times already presented (at the edit's start, not its media
// time) stay as they are.
// handler: the track's kind ("vide", "soun").
double presented_seconds(const std::wstring& path, const char* handler, double first_seconds);
