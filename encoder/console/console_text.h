// Conventions of quarvel's console lines shared by every module.
#pragma once

#include <string>

// File names in messages stand between a backquote and an apostrophe.
inline std::string quoted_name(const std::string& name) { return "`" + name + "'"; }
