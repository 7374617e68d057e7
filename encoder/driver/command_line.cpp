/*
 * Turns the program's arguments into run settings, or into one message that says why they cannot
 * be used, and supplies the banner, usage and version texts. A single loop walks the arguments; a
 * value is read by a helper that checks its form and range and, when it refuses, fills the
 * rejection text, which ends the parse at once. Between -rate and -size, and between -end and
 * -len, the later option wins, while conflicts with -hicolor are looked for after the loop, when
 * order no longer matters. The scan for help and version is separate and runs first, so neither
 * needs a valid command line.
 */
#include "driver/command_line.h"

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "console/console_text.h"
#include "console/message_box.h"

// Flushed at once because the text goes through stdio's buffer: a rejection written to standard
// error afterwards could otherwise appear ahead of the banner.
void print_banner() {
  std::printf("%s\n", program_title);
  std::fflush(stdout);
}

namespace {

// Only the ASCII letters change, whatever the locale; the other bytes, those of a UTF-8 name among
// them, pass through as they are.
std::string lower_case(const std::string& text) {
  std::string key = text;
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return key;
}

// A whole argument read as a real number; empty text or trailing garbage fails.
bool text_to_real(const std::string& text, double& value) {
  if (text.empty()) return false;
  // strtod reports a range error through errno but does not reset it on success, so a value left
  // by an earlier call would refuse a good number.
  errno = 0;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // The end test refuses "300k", where reading stops at the k. strtod also accepts "inf" and
  // "nan", which isfinite keeps out, so the callers' range comparisons never meet a NaN. value may
  // have been written even when the result is false.
  return errno == 0 && end == text.c_str() + text.size() && std::isfinite(value);
}

// The same whole-text test for a decimal integer. value is written only on success, so a refused
// text leaves the caller's number alone.
bool text_to_int32(const std::string& text, std::int32_t& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Read in 64 bits first, so that 2147483648 is seen as out of range below instead of being cut
  // to 32 bits.
  const long long number = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
    return false;
  value = static_cast<std::int32_t>(number);
  return true;
}

// number x scale rounded to the nearest integer, ties to even; a result that
// does not fit the 32-bit setting is refused rather than wrapped, and a limit
// of no bytes at all is no limit a movie can keep.
bool scaled_limit(const std::string& option, const std::string& text, double scale, std::int32_t& limit,
                  std::string& rejection) {
  double number = 0;
  if (text.empty()) {
    rejection = option + ": a value is missing";
    return false;
  }
  if (!text_to_real(text, number)) {
    rejection = option + ": '" + text + "' is not a number";
    return false;
  }
  // nearbyint follows the current rounding mode, so the mode is set here for ties to go to even;
  // it stays set after the return.
  std::fesetround(FE_TONEAREST);
  const double rounded = std::nearbyint(number * scale);
  // Tested after rounding: -rate 0.0004 gives 0.4096, which rounds to 0 and is refused, while
  // 0.001 gives 1.024 and becomes a limit of 1 byte per second. Negative numbers end here too.
  if (rounded < 1) {
    rejection = option + ": '" + text + "' must be greater than 0";
    return false;
  }
  // Compared as a double, before the cast, which would be undefined for a value out of range. With
  // -size, 2047 gives 2146435072 and fits; 2048 gives 2147483648, one more than the largest
  // setting.
  if (rounded > std::numeric_limits<std::int32_t>::max()) {
    rejection = option + ": '" + text + "' is too large";
    return false;
  }
  limit = static_cast<std::int32_t>(rounded);
  return true;
}

// Checks the form only, not the sign; frame_number adds that test for -start and -end.
bool whole_frames(const std::string& option, const std::string& text, std::int32_t& value,
                  std::string& rejection) {
  if (text_to_int32(text, value)) return true;
  rejection = text.empty() ? option + ": a value is missing" : option + ": '" + text + "' is not a whole number of frames";
  return false;
}

// A 16-bit movie has no palette: the options that make, load or refine one
// are refused with it, the pair named.
bool refuse_with_hicolor(const TRunSettings& settings, std::string& rejection) {
  if (!settings.hicolor) return true;
  // The order of these tests decides which option is named when several conflict: with both -p and
  // -act given, the message speaks of -p.
  const char* other = !settings.palette_name.empty() ? "-p"
                      : settings.act_palettes        ? "-act"
                      : settings.per_frame_palette   ? "-loc"
                      : settings.refine_palette      ? "-refine"
                                                     : nullptr;
  if (!other) return true;
  rejection = std::string("-hicolor and ") + other + " cannot be used together: a 16-bit movie has no palette";
  return false;
}

// Frames are numbered from 0: a negative first or last frame names none.
bool frame_number(const std::string& option, const std::string& text, std::int32_t& value,
                  std::string& rejection) {
  if (!whole_frames(option, text, value, rejection)) return false;
  if (value >= 0) return true;
  rejection = option + ": '" + text + "' must be 0 or more";
  return false;
}

// The options without a value, each switching one setting on.
bool TRunSettings::*switch_setting(const std::string& key) {
  // Keys are in lower case because the parser folds an argument before the lookup; a key with a
  // capital would never match. A new switch needs just a row here and its bool in TRunSettings.
  static constexpr struct {
    const char* key;
    bool TRunSettings::*setting;
  } switches[] = {
      {"-loc", &TRunSettings::per_frame_palette}, {"-ns", &TRunSettings::no_sound},
      {"-play", &TRunSettings::preview},          {"-test", &TRunSettings::test_only},
      {"-da", &TRunSettings::use_directshow},     {"-old", &TRunSettings::old_method},
      {"-hq", &TRunSettings::high_quality},       {"-act", &TRunSettings::act_palettes},
      {"-wait", &TRunSettings::wait_at_end},      {"-dither", &TRunSettings::dither},
      {"-fit", &TRunSettings::fit_picture},       {"-refine", &TRunSettings::refine_palette},
      {"-hicolor", &TRunSettings::hicolor},       {"-compat", &TRunSettings::compat},
  };
  for (const auto& entry : switches)
    if (key == entry.key) return entry.setting;
  return nullptr;
}

// The MVE sound header keeps the rate in 16 bits.
bool sample_rate(const std::string& option, const std::string& text, std::int32_t& value, std::string& rejection) {
  std::int32_t rate = 0;
  if (!text_to_int32(text, rate) || rate < 1000 || rate > 65535) {
    rejection = text.empty() ? option + ": a value is missing"
                             : option + ": '" + text + "' is not a sample rate from 1000 to 65535 Hz";
    return false;
  }
  value = rate;
  return true;
}

// The text itself is compared, not a number read from it, so "01" and "+2" are refused.
bool channel_count(const std::string& option, const std::string& text, std::int32_t& value, std::string& rejection) {
  if (text != "1" && text != "2") {
    rejection = text.empty() ? option + ": a value is missing" : option + ": '" + text + "' is not 1 or 2";
    return false;
  }
  value = text == "1" ? 1 : 2;
  return true;
}

// The movie timer counts 2 to 1000 frames a second.
bool frame_rate(const std::string& option, const std::string& text, double& value, std::string& rejection) {
  double fps = 0;
  // Both bounds are allowed and fractions are kept, so 29.97 passes unchanged and 1.99 is refused.
  if (!text_to_real(text, fps) || fps < 2.0 || fps > 1000.0) {
    rejection = text.empty() ? option + ": a value is missing"
                             : option + ": '" + text + "' is not a frame rate from 2 to 1000";
    return false;
  }
  value = fps;
  return true;
}

// 0, which in the settings means one worker per core, is refused as a value here; that choice is
// made by leaving the option out.
bool thread_count(const std::string& option, const std::string& text, std::int32_t& value, std::string& rejection) {
  std::int32_t threads = 0;
  if (!text_to_int32(text, threads) || threads < 1) {
    rejection = text.empty() ? option + ": a value is missing"
                             : option + ": '" + text + "' is not a whole number of threads";
    return false;
  }
  if (threads > max_threads) {
    rejection = option + ": '" + text + "' is too many threads (at most " + std::to_string(max_threads) + ")";
    return false;
  }
  value = threads;
  return true;
}

}  // namespace

// For callers that need only the outcome: the rejection text is dropped and no warnings are
// collected.
bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings) {
  std::string rejection;
  return parse_command_line(arguments, settings, rejection);
}

bool parse_command_line(const std::vector<std::string>& arguments, TRunSettings& settings,
                        std::string& rejection, std::vector<std::string>* warnings) {
  // Cleared before the empty test, so that no arguments at all gives false with an empty text;
  // quarvel_main then shows the usage without an error line.
  rejection.clear();
  if (arguments.empty()) return false;
  // Only these three names start afresh; the other settings keep what the caller put there unless
  // an option changes them.
  settings.input_name.clear();
  settings.sound_name.clear();
  settings.output_name.clear();
  bool first_positional = true;
  const std::size_t count = arguments.size();
  // An option that takes a value consumes the next argument whatever it is;
  // past the end the value is an empty text.
  auto value_after = [&](std::size_t& i) -> std::string {
    // i is the loop's own index, taken by reference, so the loop goes on after the value: in "-w
    // -ns" the second word becomes the file name and does not switch the sound off.
    ++i;
    return i < count ? arguments[i] : std::string();
  };
  auto named_file = [&](std::size_t& i, std::string& name) {
    // Bound before value_after moves i on; the message would otherwise name the value's place
    // instead of the option.
    const std::string& option = arguments[i];
    name = value_after(i);
    if (name.empty()) rejection = option + ": a file name is missing";
    return !name.empty();
  };
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& argument = arguments[i];
    // The folded key is for comparing only; file names and messages use argument, with the user's
    // own spelling.
    const std::string key = lower_case(argument);
    if (key.empty() || key[0] != '-') {
      if (first_positional) {
        settings.input_name = argument;
        // The movie is its own sound source unless -w came earlier and filled the name; a -w that
        // comes later overwrites it below.
        if (settings.sound_name.empty()) settings.sound_name = settings.input_name;
        first_positional = false;
      } else {
        // The last name wins; a replaced one was most likely meant otherwise
        // (an option whose "-" was forgotten).
        if (!settings.output_name.empty() && warnings)
          warnings->push_back("Warning: The output name " + quoted_name(settings.output_name) + " is replaced by " +
                              quoted_name(argument) + ", the later name.");
        settings.output_name = argument;
      }
    } else if (key == "-p") {
      if (!named_file(i, settings.palette_name)) return false;
    } else if (key == "-lb" || key == "-rate") {
      if (!scaled_limit(argument, value_after(i), 1024.0, settings.rate_limit, rejection)) return false;
      settings.limit_kind = TLimitKind::rate;
    } else if (key == "-lf" || key == "-size") {
      if (!scaled_limit(argument, value_after(i), 1024.0 * 1024.0, settings.size_limit, rejection)) return false;
      settings.limit_kind = TLimitKind::size;
    } else if (key == "-start") {
      if (!frame_number(argument, value_after(i), settings.start_frame, rejection)) return false;
    } else if (key == "-end") {
      if (!frame_number(argument, value_after(i), settings.end_frame, rejection)) return false;
      // -1 marks the setting as not given. Here and at -len each option clears the other, so "-len
      // 100 -end 50" keeps only the end frame.
      settings.frame_count = -1;
    } else if (key == "-len") {
      if (!whole_frames(argument, value_after(i), settings.frame_count, rejection)) return false;
      settings.end_frame = -1;
    } else if (key == "-w") {
      if (!named_file(i, settings.sound_name)) return false;
      // Records that the sound file was asked for: the conversion then fails if it holds no usable
      // sound, where a movie without a track of its own is accepted.
      settings.sound_named = true;
    } else if (bool TRunSettings::*flag = switch_setting(key)) {
      // A key that is not in the table yields a null member pointer, which counts as false and
      // lets the chain go on to the options below.
      settings.*flag = true;
    } else if (key == "-ar") {
      if (!sample_rate(argument, value_after(i), settings.sound_rate, rejection)) return false;
    } else if (key == "-ac") {
      if (!channel_count(argument, value_after(i), settings.sound_channels, rejection)) return false;
    } else if (key == "-r") {
      if (!frame_rate(argument, value_after(i), settings.frame_rate, rejection)) return false;
    } else if (key == "-threads") {
      if (!thread_count(argument, value_after(i), settings.threads, rejection)) return false;
    } else {
      rejection = argument + ": unknown option";
      return false;
    }
  }
  // Asked after the loop, so that "-hicolor -p x.pal" and "-p x.pal -hicolor" are refused alike.
  return refuse_with_hicolor(settings, rejection);
}

std::string usage_text() {
  static const char* const lines[] = {
      "AVI to Interplay MVE converter, beta version",
      "",
      "Usage:\tquarvel.exe movie.avi [output_movie.mve] [options...]",
      "Options:",
      "   -test\t\tonly test input files and parameters, do not make MVE",
      "   -p palette.pal\tuse custom or precomputed palette in HSI Pal format",
      "   -act\t\tload and save palettes in Adobe ACT format",
      "   -ns\t\tdon't process sound-track",
      "   -w filename\ttake sound from other multimedia file (avi, wav, mp3 ...)",
      "   -da\t\tforce DirectShow (Media Player) filters for audio input",
      "   -play\t\tdump video frames to console",
      "   -fit\t\tscale a larger movie down to fit 640x480, keeping its shape",
      "   -old\t\tuse old compression method (faster, less compression)",
      "   -rate kBps\tmovie bitrate in kilobytes per second, default 300 Kb/s",
      "   -size megs\tmax. MVE size, in megabytes",
      "   -start frame\tset first frame for processing",
      "   -end frame or -len count\tset last frame, or count of frames",
      "   -hq\t\tuse high quality compression (several times slower)",
      "   -dither\t\tperform Floyd-Steinberg dithering",
      "   -refine\t\trefine palette and block colours, map exactly, search near motion",
      "   -hicolor\t\tmake a 16-bit movie (15-bit colours, no palette)",
      "   -threads N\tcompress on N threads, default one per processor core",
      "   -compat\t\tmake a movie that every game player shows (254 colours)",
      "   -r fps\t\tgive the movie this frame rate (frames dropped or repeated)",
      "   -ar rate\tconvert the sound to this sample rate (Hz), e.g. 22050",
      "   -ac 1|2\tconvert the sound to mono (1) or stereo (2)",
      "",
      "-rate and -size options are mutual exclusive. -rate 300 is assumed by default.",
      "-end and -len options are also mutual exclusive.",
      "",
      "Requirements:",
      "   Your system must be able to play the movie.",
      "",
      "Current restrictions and features:",
      "   1. Frames up to 640x480 pixels supported.",
      "   2. One palette for the whole movie.",
      "",
      "Quarvel is a console program. If you don't know how to work with",
      "   console applications please read your Windows manual.",
  };
  std::string text;
  for (const char* line : lines) {
    text += line;
    text += '\n';
  }
  return text;
}

// The first match in argument order decides. Unlike the options, these words are compared without
// folding case, so "-H" is not help and reaches the parser as an unknown option.
TInfoRequest info_request(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "-h" || argument == "--help") return TInfoRequest::help;
    if (argument == "--version") return TInfoRequest::version;
  }
  return TInfoRequest::none;
}

std::string version_text() { return std::string("quarvel ") + program_version + "\n"; }

// The banner (the box's caption) already stands on the console above.
void show_usage() { show_message_box(program_title, usage_text(), true); }
