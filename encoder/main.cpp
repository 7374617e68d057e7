/*
 * Sets up break and file-size-limit handling before any conversion work, then returns
 * quarvel_main's result as exit code.
 */
#include <string>
#include <vector>

#include "console/console_break.h"
#include "driver/conversion.h"
#include "files/replacement_file.h"

int main(int argc, char** argv) {
  install_console_break_handler();
  treat_file_size_limit_as_write_failure();
  return quarvel_main(std::vector<std::string>(argv + 1, argv + argc));
}
