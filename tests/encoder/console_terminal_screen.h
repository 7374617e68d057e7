// A small terminal for the console tests: it interprets what a program wrote
// to its terminal (the cursor, line wrap, erasing, scroll regions, the
// alternate screen) the way xterm does, keeps what scrolled off the top of
// the normal screen, and says what text the user would read in the end. And a
// runner that starts a program on a pseudo-terminal of a given size.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace console_kit {

class TScreen {
 public:
  TScreen(int columns, int rows);

  void feed(const std::string& bytes);

  // The text of the normal screen with everything that scrolled off its top:
  // one line for each line the program wrote (rows it wrapped onto are joined
  // again), trailing blanks cut, empty rows at the bottom left out.
  std::string text() const;
  // The same for the screen shown now (the alternate one while it is in use).
  std::string shown_text() const;

  bool on_alternate_screen() const { return alternate_; }
  bool whole_screen_scrolls() const { return top_ == 0 && bottom_ == rows_ - 1; }
  // Every row of the alternate screen as it was when the program left it.
  const std::vector<std::string>& alternate_rows_at_leave() const { return alternate_at_leave_; }

 private:
  struct TRow {
    std::vector<std::string> cells;  // one code point each, "" where nothing was written
    bool wraps = false;              // the text goes on in the next row
  };
  using TRows = std::vector<TRow>;

  TRow blank_row() const;
  TRows& rows() { return alternate_ ? alternate_rows_ : main_rows_; }
  void put(const std::string& glyph);
  void line_feed();
  void control_sequence(const std::string& parameters, char final_byte);
  static std::string row_text(const TRow& row);
  static std::string lines_of(const std::vector<TRow>& rows);

  int columns_;
  int rows_;
  TRows main_rows_;
  TRows alternate_rows_;
  std::vector<TRow> scrolled_off_;
  std::vector<std::string> alternate_at_leave_;
  bool alternate_ = false;
  int row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;
  // As in xterm, each screen keeps its own saved cursor, and the normal
  // screen's is also the one the alternate screen restores on leaving.
  struct TCursor {
    int row = 0;
    int column = 0;
  };
  TCursor saved_[2];
  int top_ = 0;
  int bottom_ = 0;
  std::string pending_;  // an escape sequence or code point cut between two feeds
};

// What a terminal's line discipline does to a program's line ends (each
// "\n" comes out as "\r\n"), for text that a test wrote past a terminal.
std::string through_tty(const std::string& text);
// The text a user reads on a terminal of that size after a program wrote
// text to it.
std::string read_as_terminal(const std::string& written, int columns, int rows);

struct TTerminalRun {
  int exit_status = -1;  // 128 + signal when killed
  std::string output;    // everything written to the terminal
};

// Runs argv (no shell) in cwd on a new pseudo-terminal of columns x rows as
// its standard input, output and error, with TERM set to term, until it
// ends. watch sees the output
// so far after every read and may signal the process or answer on its input
// (the descriptor it gets writes to the terminal's input).
TTerminalRun run_in_terminal(const std::vector<std::string>& argv, const std::string& cwd, int columns, int rows,
                             const std::function<void(const std::string& output, pid_t process, int input)>& watch = {},
                             const std::string& term = "xterm-256color");

}  // namespace console_kit
