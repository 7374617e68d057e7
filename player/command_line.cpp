/*
 * Sorts the command line's words into options, a help or version request and up to two names, and
 * holds the two texts main prints. A bad word does not end the parsing: the first complaint is
 * kept and the rest is still read, so main can answer a help request even beside a wrong word.
 * Nothing is printed here, and a caller has to look at the error before it uses the options.
 */
#include "command_line.h"

namespace tovel {

const char kUsage[] =
    "usage: tovel [options] input_file.mve [output_file.avi]\n"
    "Plays an 8-bit or 16-bit Interplay MVE movie.\n"
    "  --fast            run on a fast clock (as fast as decoding goes, timing kept)\n"
    "  --headless        no window and no sound device\n"
    "  --present=blt     show frames by a Blt from an off-screen surface (default)\n"
    "  --present=lock    show frames by drawing into the locked primary surface\n"
    "  --dump=DIR        write the decoded frames and sound into folder DIR\n"
    "  --quiet           no summary line at the end (warnings and errors are still shown)\n"
    "  -h, --help        this text\n"
    "  --version         the version\n"
    "Keys in the window: Esc or q stops (as at the movie's end), space pauses and\n"
    "resumes, f switches full screen on and off.\n"
    "Options with one dash (-nosave, -log, -30, -bmp, -nodirs, -dec, ...) and the output name\n"
    "belong to the capture library and are ignored here.\n";

const char kVersion[] = "tovel 1.0\n";

TCommandLine parse_command_line(const std::vector<std::string>& args) {
  TCommandLine c;
  int names = 0;
  for (const std::string& a : args) {
    if (a.rfind("--", 0) == 0) {
      // The last --present or --dump wins. "--dump=" has 7 characters: "--dump=out" gives "out",
      // and a bare "--dump=" ends as an unknown option.
      if (a == "--fast") c.options.fast = true;
      else if (a == "--headless") c.options.headless = true;
      else if (a == "--quiet") c.options.quiet = true;
      else if (a == "--help") c.help = true;
      else if (a == "--version") c.version = true;
      else if (a == "--present=blt") c.options.present = TPresentMode::blt;
      else if (a == "--present=lock") c.options.present = TPresentMode::lock;
      else if (a.rfind("--dump=", 0) == 0 && a.size() > 7) c.options.dump_dir = a.substr(7);
      else if (c.error.empty()) c.error = "unknown option " + a;
      continue;
    }
    if (a == "-h") {
      c.help = true;
      continue;
    }
    // A lone "-" has size 1 and is taken as a name.
    if (a.size() > 1 && a[0] == '-') continue;  // the capture library's option
    if (names == 0) c.first_name = a;
    else if (names == 1) c.second_name = a;
    else if (c.error.empty()) c.error = "too many names: " + a;
    ++names;
  }
  return c;
}

}  // namespace tovel
