// quarvel's banner, command line and usage text.
#pragma once

#include <string>
#include <vector>

#include "driver/run_settings.h"

constexpr const char* program_title = "Quarvel beta (2004/09/19)";
constexpr const char* program_version = "1.0";

// What the arguments ask for besides a conversion: -h or --help (the usage on
// standard output), --version (the name and version).
enum class TInfoRequest { none, help, version };
TInfoRequest info_request(const std::vector<std::string>& arguments);
// "quarvel 1.0" and the line end.
std::string version_text();

void print_banner();

// Fills settings from the arguments after the program name. Returns false
// when an argument cannot be understood; settings may then be partly filled,
// and rejection names the argument and what is wrong with it ("-rate: 'abc'
// is not a number"; empty when no argument was given at all). What is taken
// but may not be what was meant (a name that replaces the output name) adds
// a console line to warnings, where given.
bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings,
                        std::string& rejection, std::vector<std::string>* warnings = nullptr);
bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings);

// The usage text, lines separated by "\n".
std::string usage_text();

// The usage "message box": its caption and text on standard error. The
// caption is left out where standard error is the terminal or file that
// already shows the banner.
void show_usage();
