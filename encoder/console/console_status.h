// quarvel's console on a terminal. The console lines stay exactly what they
// are; around them the terminal gets a status line with the pass's
// percentage, frames per second and time left, erased before every console
// line and drawn again after it, and, with "-play", the picture in rows of its
// own at the top of the alternate screen, the text scrolling below it and
// written out again on the normal screen at the end.
//
// The console is a filter in front of std::cout's own buffer, installed only
// when standard output is a terminal: otherwise nothing is installed and the
// output stays byte for byte the console lines.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>

#include "console/console_preview.h"

struct TTerminalSize {
  std::int32_t columns = 80;
  std::int32_t rows = 24;
};

// What the console needs from the terminal behind standard output; the
// platform's version is terminal_port(), a test gives its own.
class TTerminalPort {
 public:
  virtual ~TTerminalPort() = default;
  virtual TTerminalSize size() = 0;
  // A steady clock, in seconds.
  virtual double seconds() = 0;
  // Breaks signalled so far. Each one wrote its message straight onto the
  // terminal ("\nBreak signalled. Terminating."), past this console.
  virtual long breaks_signalled() = 0;
  // The escape text that removes the status line as it stands now (empty: no
  // status line), for a break to write before its message; and whether the
  // alternate screen is in use, for a break that ends the program at once to
  // leave it.
  virtual void prepare_break(const std::string& erase_status, bool alternate_screen) = 0;
  // Console text as it goes onto the alternate screen, for a break that ends
  // the program at once to write again on the normal screen (prepare_break
  // starts it afresh whenever the screen changes).
  virtual void alternate_screen_text(const char* text, std::size_t length) = 0;
  // While held, a break waits: the status line and what prepare_break was
  // told change together, and a break's message never lands inside them.
  virtual void hold_breaks(bool hold) = 0;
};

// The platform's port for standard output, or null when it is no terminal.
std::unique_ptr<TTerminalPort> terminal_port();

// The status line's text: "Pass 2: 150/300 frames  50%  42.0 fps  0:04 left",
// cut to fit in columns - 1 cells. Frames per second and the time left appear
// once a frame is done and time has passed.
std::string status_text(int pass, std::int32_t done, std::int32_t total, double seconds, std::int32_t columns);

class TTerminalConsole final : public std::streambuf, public TPictureScreen {
 public:
  // Puts the console in front of stream's buffer; the destructor takes it
  // away again and leaves the terminal with the console lines on its normal
  // screen and no status line.
  TTerminalConsole(std::ostream& stream, std::unique_ptr<TTerminalPort> port);
  ~TTerminalConsole() override;
  TTerminalConsole(const TTerminalConsole&) = delete;
  TTerminalConsole& operator=(const TTerminalConsole&) = delete;

  // The console of std::cout when standard output is a terminal, else null.
  static std::unique_ptr<TTerminalConsole> install_on_terminal();
  // The console in charge now, or null.
  static TTerminalConsole* current();

  // A pass over total frames begins, done frames of it are done, it is over.
  void start_pass(int pass, std::int32_t total);
  void pass_progress(std::int32_t done);
  void end_pass();

  void keep_top_rows(std::int32_t picture_rows, std::int32_t columns, std::int32_t rows) override;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  void write_text(const char* text, std::size_t count);
  void send(const std::string& escape_text);
  void note_breaks();
  void erase_status();
  void draw_status_if_due();
  std::string line_tail(std::int32_t columns) const;
  std::string status_erase_text(std::int32_t columns) const;
  void leave_alternate_screen();

  std::ostream& stream_;
  std::streambuf* sink_;
  std::unique_ptr<TTerminalPort> port_;
  std::string history_;            // every console line since installation
  std::size_t line_start_ = 0;     // where the unfinished last line begins in history_
  long breaks_seen_ = 0;
  bool status_shown_ = false;
  std::int32_t status_columns_ = 0;
  // The pass in progress (pass_ 0: none).
  int pass_ = 0;
  std::int32_t total_ = 0;
  std::int32_t done_ = 0;
  double pass_start_ = 0.0;
  double last_draw_ = 0.0;
  bool drawn_in_pass_ = false;
  // The picture's rows on the alternate screen (0: the normal screen).
  std::int32_t picture_rows_ = 0;
  TTerminalSize screen_size_;
  std::size_t replay_from_ = 0;    // history_ shown only on the alternate screen
};

// One pass's share of the status line, for the lifetime of the object; does
// nothing when no console is installed.
class TPassStatus {
 public:
  TPassStatus(int pass, std::int32_t total);
  ~TPassStatus();
  TPassStatus(const TPassStatus&) = delete;
  TPassStatus& operator=(const TPassStatus&) = delete;
  void frames_done(std::int32_t done) {
    if (console_) console_->pass_progress(done);
  }
  // The pass is over before the object goes (its closing lines follow).
  void end() {
    if (console_) console_->end_pass();
  }

 private:
  TTerminalConsole* console_;
};
