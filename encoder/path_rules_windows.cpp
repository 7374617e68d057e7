#include "path_rules.h"

// "C:\movies\intro.avi", "C:intro.avi" and "movies/intro.avi" all name intro.avi.
const char folder_separators[] = "\\/:";
