/*
 * Defines the slash-only separators; a program links either this or the Windows definition.
 */
#include "path_rules.h"

const char folder_separators[] = "/";
