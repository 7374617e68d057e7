// quarvel's banner, command line and usage text.
#pragma once

#include <string>
#include <vector>

#include "run_settings.h"

constexpr const char* program_title = "Quarvel beta (2004/09/19)";

void print_banner();

// Fills settings from the arguments after the program name. Returns false
// when an argument cannot be understood; settings may then be partly filled,
// and rejection names the argument and what is wrong with it ("-rate: 'abc'
// is not a number"; empty when no argument was given at all).
bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings,
                        std::string& rejection);
bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings);

// The usage text, lines separated by "\n".
std::string usage_text();

// The usage "message box": its caption and text on standard error.
void show_usage();
