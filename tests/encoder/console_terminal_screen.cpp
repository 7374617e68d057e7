/*
 * Turns the bytes a program writes to a terminal into the text a user would see, so output can be
 * compared by its effect and not byte by byte. Input is split into glyphs, control characters and
 * escape sequences, which change a grid of cells through one shared cursor, scroll region and
 * pending-wrap flag. The normal and alternate screens have separate grids, and reading the text
 * back joins wrapped rows into whole lines. A separate runner starts a real program on a
 * pseudo-terminal and collects the bytes it writes.
 */
#include "console_terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace console_kit {

// The emulator's line feed keeps the column, so each newline needs a carriage return before it, as
// a tty's output processing adds.
std::string through_tty(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string read_as_terminal(const std::string& written, int columns, int rows) {
  TScreen screen(columns, rows);
  screen.feed(through_tty(written));
  return screen.text();
}

// Margins are zero-based and inclusive: 24 rows give a bottom_ of 23.
TScreen::TScreen(int columns, int rows) : columns_(columns), rows_(rows), bottom_(rows - 1) {
  main_rows_.assign(static_cast<std::size_t>(rows), blank_row());
  alternate_rows_ = main_rows_;
}

TScreen::TRow TScreen::blank_row() const {
  TRow row;
  row.cells.assign(static_cast<std::size_t>(columns_), std::string());
  return row;
}

// Scrolls only on the bottom margin. A cursor below the region moves down until the last row and
// then stays there.
void TScreen::line_feed() {
  wrap_pending_ = false;
  if (row_ == bottom_) {
    TRows& screen = rows();
    // Only a scroll of the whole normal screen keeps the top row for the user.
    if (!alternate_ && top_ == 0) scrolled_off_.push_back(screen[static_cast<std::size_t>(top_)]);
    // Erase comes before insert so that rows outside the region keep their places: with margins 4
    // and 11, old rows 5 to 11 become 4 to 10 and the blank one lands at 11.
    screen.erase(screen.begin() + top_);
    screen.insert(screen.begin() + bottom_, blank_row());
  } else if (row_ < rows_ - 1) {
    ++row_;
  }
}

// Wrapping is delayed. On 80 columns the 80th glyph leaves the cursor in column 79, and only an
// 81st moves to the next row, so a line of exactly the width followed by a newline makes no empty
// row.
void TScreen::put(const std::string& glyph) {
  if (wrap_pending_) {
    // Marked before the line feed, which may scroll this row away and copy it into scrolled_off_.
    rows()[static_cast<std::size_t>(row_)].wraps = true;
    column_ = 0;
    line_feed();
  }
  rows()[static_cast<std::size_t>(row_)].cells[static_cast<std::size_t>(column_)] = glyph;
  if (column_ == columns_ - 1)
    wrap_pending_ = true;
  else
    ++column_;
}

// Missing parameters are stored as 0, and number() replaces 0 with the command's default, so a
// bare "H" goes to the top left corner just as "1;1H" does.
void TScreen::control_sequence(const std::string& parameters, char final_byte) {
  const bool private_mode = !parameters.empty() && parameters[0] == '?';
  std::vector<int> numbers;
  {
    std::string text = private_mode ? parameters.substr(1) : parameters;
    std::size_t at = 0;
    while (at <= text.size()) {
      const std::size_t end = std::min(text.find(';', at), text.size());
      numbers.push_back(end > at ? std::atoi(text.substr(at, end - at).c_str()) : 0);
      at = end + 1;
    }
  }
  auto number = [&](std::size_t i, int fallback) {
    return i < numbers.size() && numbers[i] != 0 ? numbers[i] : fallback;
  };
  TRows& screen = rows();
  auto clear_cells = [&](int row, int from, int to) {
    for (int c = from; c < to; ++c) screen[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(c)].clear();
  };
  if (private_mode) {
    if (number(0, 0) != 1049) return;
    if (final_byte == 'h' && !alternate_) {
      // Slot 0 also serves escape 7 on the normal screen; leaving the alternate screen puts the
      // cursor back from it.
      saved_[0] = {row_, column_};
      alternate_ = true;
      alternate_rows_.assign(static_cast<std::size_t>(rows_), blank_row());
    } else if (final_byte == 'l' && alternate_) {
      // Copied here because the next entry blanks the alternate grid.
      alternate_at_leave_.clear();
      for (const TRow& row : alternate_rows_) alternate_at_leave_.push_back(row_text(row));
      alternate_ = false;
      row_ = saved_[0].row;
      column_ = saved_[0].column;
    }
    wrap_pending_ = false;
    return;
  }
  switch (final_byte) {
    case 'A':
      // A cursor starting inside or below the region stops at its top margin; one already above it
      // may go up to row 0.
      row_ = std::max(row_ >= top_ ? top_ : 0, row_ - number(0, 1));
      break;
    case 'B':
      row_ = std::min(row_ <= bottom_ ? bottom_ : rows_ - 1, row_ + number(0, 1));
      break;
    case 'C':
      column_ = std::min(columns_ - 1, column_ + number(0, 1));
      break;
    case 'D':
      column_ = std::max(0, column_ - number(0, 1));
      break;
    case 'G':
      column_ = std::clamp(number(0, 1) - 1, 0, columns_ - 1);
      break;
    case 'H':
    case 'f':
      row_ = std::clamp(number(0, 1) - 1, 0, rows_ - 1);
      column_ = std::clamp(number(1, 1) - 1, 0, columns_ - 1);
      break;
    case 'J':
      if (number(0, 0) == 2) {
        for (int r = 0; r < rows_; ++r) clear_cells(r, 0, columns_);
      } else if (number(0, 0) == 0) {
        clear_cells(row_, column_, columns_);
        for (int r = row_ + 1; r < rows_; ++r) clear_cells(r, 0, columns_);
      }
      break;
    case 'K':
      if (number(0, 0) == 0) clear_cells(row_, column_, columns_);
      // The cursor's own cell is cleared too, hence the + 1.
      if (number(0, 0) == 1) clear_cells(row_, 0, column_ + 1);
      if (number(0, 0) == 2) clear_cells(row_, 0, columns_);
      break;
    case 'r':
      top_ = std::clamp(number(0, 1) - 1, 0, rows_ - 1);
      bottom_ = std::clamp(number(1, rows_) - 1, 0, rows_ - 1);
      // A region needs at least two rows; otherwise the whole screen scrolls again.
      if (top_ >= bottom_) {
        top_ = 0;
        bottom_ = rows_ - 1;
      }
      row_ = 0;
      column_ = 0;
      break;
    default:
      break;  // colours and everything else leave the text as it is
  }
  wrap_pending_ = false;
}

// Input may be cut anywhere, even inside an escape sequence or a UTF-8 character. The unfinished
// tail waits in pending_ and is read again in front of the next bytes.
void TScreen::feed(const std::string& bytes) {
  const std::string data = pending_ + bytes;
  pending_.clear();
  std::size_t i = 0;
  while (i < data.size()) {
    const unsigned char c = static_cast<unsigned char>(data[i]);
    if (c == 0x1b) {
      if (i + 1 >= data.size()) {
        pending_ = data.substr(i);
        return;
      }
      const char kind = data[i + 1];
      if (kind == '[') {
        std::size_t end = i + 2;
        while (end < data.size() && data[end] != 0x1b && !(data[end] >= 0x40 && data[end] <= 0x7e)) ++end;
        if (end >= data.size()) {
          pending_ = data.substr(i);
          return;
        }
        if (data[end] == 0x1b) {  // a new escape cancels the unfinished sequence
          i = end;
          continue;
        }
        control_sequence(data.substr(i + 2, end - i - 2), data[end]);
        i = end + 1;
      } else {
        if (kind == '7') {
          saved_[alternate_ ? 1 : 0] = {row_, column_};
        } else if (kind == '8') {
          row_ = saved_[alternate_ ? 1 : 0].row;
          column_ = saved_[alternate_ ? 1 : 0].column;
          wrap_pending_ = false;
        }
        i += 2;
      }
    } else if (c == '\r') {
      column_ = 0;
      wrap_pending_ = false;
      ++i;
    } else if (c == '\n') {
      line_feed();
      ++i;
    } else if (c == '\b') {
      column_ = std::max(0, column_ - 1);
      wrap_pending_ = false;
      ++i;
    } else if (c == '\t') {
      // Goes to the next multiple of 8: column 3 to 8, column 8 to 16, but not past the last
      // column.
      column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
    } else {
      // The lead byte gives the UTF-8 length, so the three bytes e2 96 80 fill one cell.
      std::size_t length = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
      if (i + length > data.size()) {
        pending_ = data.substr(i);
        return;
      }
      put(data.substr(i, length));
      i += length;
    }
  }
}

std::string TScreen::row_text(const TRow& row) {
  std::string text;
  for (const std::string& cell : row.cells) text += cell.empty() ? " " : cell;
  return text;
}

// Rows that wrap are joined before trailing blanks are cut, so spaces at a wrap point survive. For
// an all-blank line the search gives npos, and npos + 1 is 0, which empties it.
std::string TScreen::lines_of(const std::vector<TRow>& rows) {
  std::vector<std::string> lines;
  std::string line;
  for (const TRow& row : rows) {
    line += row_text(row);
    if (row.wraps) continue;
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(line);
    line.clear();
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// Scrolled-off rows go first in the same list, so a line wrapped across the top edge of the screen
// is still joined.
std::string TScreen::text() const {
  std::vector<TRow> all = scrolled_off_;
  all.insert(all.end(), main_rows_.begin(), main_rows_.end());
  return lines_of(all);
}

std::string TScreen::shown_text() const {
  if (!alternate_) return text();
  return lines_of(alternate_rows_);
}

// The watch callback gets all output so far, not just the new piece, and can type to the program
// by writing to the input descriptor.
TTerminalRun run_in_terminal(const std::vector<std::string>& argv, const std::string& cwd, int columns, int rows,
                             const std::function<void(const std::string& output, pid_t process, int input)>& watch,
                             const std::string& term) {
  TTerminalRun result;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  int master = -1;
  const pid_t child = forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) return result;
  if (child == 0) {
    // The child leaves through _exit so that the parent's exit handlers and copied stdio buffers
    // do not run twice.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    setenv("TERM", term.c_str(), 1);  // whatever the tests themselves run under
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  char buffer[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 200 ms timeout lets the deadline be checked even while the program is silent.
    const int ready = poll(&p, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (std::chrono::steady_clock::now() > give_up) kill(child, SIGKILL);
    if (ready == 0) continue;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every holder of the terminal has closed it
    result.output.append(buffer, static_cast<std::size_t>(n));
    if (watch) watch(result.output, child, master);
  }
  close(master);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace console_kit
