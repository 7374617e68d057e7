/*
 * Hands quarvel_main the arguments without argv[0], break handler installed first.
 */
#include <string>
#include <vector>

#include "console_break.h"
#include "conversion.h"

int main(int argc, char** argv) {
  install_console_break_handler();
  return quarvel_main(std::vector<std::string>(argv + 1, argv + argc));
}
