// tovel's command line: "tovel [options] input_file.mve [output_file.avi]".
// Its own options are single words beginning with "--" (a value follows "=",
// never in the next word, so that the capture library, which reads the same
// command line and ignores "--" words, sees only its own options and names).
// Single-dash words are the capture library's options and are ignored here
// (but for -h, which the library does not use), as is the second name (the
// capture file).
#pragma once

#include <string>
#include <vector>

#include "movie_player.h"

namespace tovel {

struct TCommandLine {
  TPlayerOptions options;
  std::string first_name;   // input movie named on the command line
  std::string second_name;  // output name for the capture library; unused here
  bool help = false;     // -h, --help: the usage text on standard output
  bool version = false;  // --version: kVersion on standard output
  std::string error;        // non-empty: the arguments were rejected
};

TCommandLine parse_command_line(const std::vector<std::string>& args);
extern const char kUsage[];
extern const char kVersion[];

}  // namespace tovel
