// How the platform spells paths: the characters that end a folder part of a
// name ("/" here; on Windows also "\" and the ":" after a drive letter).
#pragma once

extern const char folder_separators[];
