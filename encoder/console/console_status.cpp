#include "console/console_status.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "console/console_break.h"

namespace {

TTerminalConsole* installed_console = nullptr;

// Drawn at most this often, however fast the frames go.
constexpr double redraw_seconds = 0.1;

// Erase in line from the cursor; cursor up one row; switch to and from the
// alternate screen; no scroll region.
constexpr char erase_right[] = "\x1b[K";
constexpr char cursor_up[] = "\x1b[A";
constexpr char enter_alternate[] = "\x1b[?1049h";
constexpr char leave_alternate[] = "\x1b[?1049l";
constexpr char whole_screen_scrolls[] = "\x1b[r";
constexpr char clear_screen[] = "\x1b[2J";

// Breaks wait while the object lives.
class THeldBreaks {
 public:
  explicit THeldBreaks(TTerminalPort& port) : port_(port) { port_.hold_breaks(true); }
  ~THeldBreaks() { port_.hold_breaks(false); }
  THeldBreaks(const THeldBreaks&) = delete;
  THeldBreaks& operator=(const THeldBreaks&) = delete;

 private:
  TTerminalPort& port_;
};

bool continues_code_point(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string seconds_text(double seconds) {
  const long long whole = static_cast<long long>(std::ceil(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::string status_text(int pass, std::int32_t done, std::int32_t total, double seconds, std::int32_t columns) {
  const std::int64_t percent = total > 0 ? std::int64_t{done} * 100 / total : 100;
  char text[160];
  int n = std::snprintf(text, sizeof text, "Pass %d: %d/%d frames  %d%%", pass, static_cast<int>(done),
                        static_cast<int>(total), static_cast<int>(percent));
  if (done > 0 && seconds > 0.0) {
    const double fps = done / seconds;
    const double left = (total > done ? total - done : 0) / fps;
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "  %.1f fps  %s left", fps,
                       seconds_text(left).c_str());
  }
  std::string line(text, static_cast<std::size_t>(n));
  // One cell short of the width: a full row would wrap the cursor onto the next.
  const std::size_t room = columns > 1 ? static_cast<std::size_t>(columns - 1) : 0;
  if (line.size() > room) line.resize(room);
  return line;
}

TTerminalConsole::TTerminalConsole(std::ostream& stream, std::unique_ptr<TTerminalPort> port)
    : stream_(stream), sink_(stream.rdbuf()), port_(std::move(port)) {
  breaks_seen_ = port_->breaks_signalled();
  stream_.rdbuf(this);
  installed_console = this;
  picture_screen() = this;
}

TTerminalConsole::~TTerminalConsole() {
  note_breaks();
  erase_status();
  pass_ = 0;
  if (picture_rows_ != 0) leave_alternate_screen();
  sink_->pubsync();
  port_->prepare_break("", false);
  stream_.rdbuf(sink_);
  if (installed_console == this) installed_console = nullptr;
  if (picture_screen() == this) picture_screen() = nullptr;
}

std::unique_ptr<TTerminalConsole> TTerminalConsole::install_on_terminal() {
  std::unique_ptr<TTerminalPort> port = terminal_port();
  if (!port) return nullptr;
  return std::make_unique<TTerminalConsole>(std::cout, std::move(port));
}

TTerminalConsole* TTerminalConsole::current() { return installed_console; }

TTerminalConsole::int_type TTerminalConsole::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  write_text(&ch, 1);
  return c;
}

std::streamsize TTerminalConsole::xsputn(const char* text, std::streamsize count) {
  if (count > 0) write_text(text, static_cast<std::size_t>(count));
  return count;
}

int TTerminalConsole::sync() {
  note_breaks();
  draw_status_if_due();
  return sink_->pubsync();
}

void TTerminalConsole::write_text(const char* text, std::size_t count) {
  note_breaks();
  erase_status();
  sink_->sputn(text, static_cast<std::streamsize>(count));
  if (picture_rows_ != 0) port_->alternate_screen_text(text, count);
  const std::size_t start = history_.size();
  history_.append(text, count);
  for (std::size_t i = count; i > 0; --i) {
    if (text[i - 1] != '\n') continue;
    line_start_ = start + i;
    break;
  }
}

void TTerminalConsole::send(const std::string& escape_text) {
  sink_->sputn(escape_text.data(), static_cast<std::streamsize>(escape_text.size()));
}

void TTerminalConsole::note_breaks() {
  const long breaks = port_->breaks_signalled();
  if (breaks == breaks_seen_) return;
  for (; breaks_seen_ < breaks; ++breaks_seen_) {
    history_.append(console_break_text, console_break_text_length);
    if (picture_rows_ != 0) port_->alternate_screen_text(console_break_text, console_break_text_length);
  }
  line_start_ = history_.size() - (console_break_text_length - 1);
  // The break wrote its own erase text before its message, or, where it came
  // before that was ready, left the status line standing above the message.
  status_shown_ = false;
  port_->prepare_break("", picture_rows_ != 0);
}

// The part of the unfinished last line that stands on the cursor's row of a
// terminal columns cells wide (a long progress line wraps onto many rows).
std::string TTerminalConsole::line_tail(std::int32_t columns) const {
  // A carriage return inside the line starts its row again.
  std::size_t start = history_.size();
  while (start > line_start_ && history_[start - 1] != '\r') --start;
  std::size_t cells = 0;
  for (std::size_t i = start; i < history_.size(); ++i)
    if (!continues_code_point(history_[i])) ++cells;
  if (cells == 0 || columns <= 0) return std::string();
  // The cursor's row begins with code point number skip of the line.
  const std::size_t skip = (cells - 1) / static_cast<std::size_t>(columns) * static_cast<std::size_t>(columns);
  std::size_t at = start;
  for (std::size_t seen = 0; at < history_.size(); ++at) {
    if (continues_code_point(history_[at])) continue;
    if (seen == skip) break;
    ++seen;
  }
  return history_.substr(at);
}

// The status line stands on the row below an unfinished line, or on the
// cursor's own row at the start of a line. Erasing it puts the cursor back at
// the end of the unfinished line by writing that line's last row again.
std::string TTerminalConsole::status_erase_text(std::int32_t columns) const {
  const std::string tail = line_tail(columns);
  std::string text = std::string("\r") + erase_right;
  if (!tail.empty()) text += std::string(cursor_up) + "\r" + tail;
  return text;
}

void TTerminalConsole::erase_status() {
  if (!status_shown_) return;
  const THeldBreaks held(*port_);
  send(status_erase_text(status_columns_));
  sink_->pubsync();
  status_shown_ = false;
  port_->prepare_break("", picture_rows_ != 0);
}

void TTerminalConsole::draw_status_if_due() {
  if (pass_ == 0) return;
  const double now = port_->seconds();
  if (drawn_in_pass_ && now - last_draw_ < redraw_seconds) return;
  const TTerminalSize size = port_->size();
  if (status_shown_ && size.columns != status_columns_) erase_status();
  const std::string line = status_text(pass_, done_, total_, now - pass_start_, size.columns);
  if (line.empty()) return;
  const THeldBreaks held(*port_);
  const bool line_unfinished = !line_tail(size.columns).empty();
  const char* to_row = status_shown_ || !line_unfinished ? "\r" : "\r\n";
  send(to_row + line + erase_right);
  sink_->pubsync();
  status_shown_ = true;
  status_columns_ = size.columns;
  last_draw_ = now;
  drawn_in_pass_ = true;
  port_->prepare_break(status_erase_text(size.columns), picture_rows_ != 0);
}

void TTerminalConsole::start_pass(int pass, std::int32_t total) {
  end_pass();
  pass_ = pass;
  total_ = total;
  done_ = 0;
  pass_start_ = port_->seconds();
  drawn_in_pass_ = false;
  draw_status_if_due();
}

void TTerminalConsole::pass_progress(std::int32_t done) {
  if (pass_ == 0) return;
  done_ = done;
  note_breaks();
  draw_status_if_due();
}

void TTerminalConsole::end_pass() {
  if (pass_ == 0) return;
  note_breaks();
  erase_status();
  pass_ = 0;
  sink_->pubsync();
}

// The alternate screen keeps the normal screen's text untouched while the
// picture is shown; the scroll region keeps the console lines below the
// picture. Everything written so far is written again there, so the text
// below the picture reads on from the banner.
void TTerminalConsole::keep_top_rows(std::int32_t picture_rows, std::int32_t columns, std::int32_t rows) {
  if (picture_rows == picture_rows_ && columns == screen_size_.columns && rows == screen_size_.rows) return;
  if (picture_rows <= 0 || picture_rows >= rows) return;
  const THeldBreaks held(*port_);
  note_breaks();
  erase_status();
  std::string text;
  if (picture_rows_ == 0) {
    text += enter_alternate;
    replay_from_ = history_.size();
  }
  picture_rows_ = picture_rows;
  screen_size_ = TTerminalSize{columns, rows};
  text += whole_screen_scrolls;
  text += clear_screen;
  text += "\x1b[" + std::to_string(picture_rows + 1) + ";" + std::to_string(rows) + "r";
  text += "\x1b[" + std::to_string(picture_rows + 1) + ";1H";
  send(text);
  send(history_);
  port_->prepare_break("", true);
  drawn_in_pass_ = false;
  draw_status_if_due();
  sink_->pubsync();
}

// Back on the normal screen the text written while the picture was shown
// follows what stood there before.
void TTerminalConsole::leave_alternate_screen() {
  const THeldBreaks held(*port_);
  send(std::string(whole_screen_scrolls) + leave_alternate);
  send(history_.substr(replay_from_));
  // A run that ends on an unfinished line ended with a question ("-wait"),
  // whose answer's echo went to the alternate screen.
  if (line_start_ < history_.size()) send("\r\n");
  sink_->pubsync();
  picture_rows_ = 0;
  port_->prepare_break("", false);
}

TPassStatus::TPassStatus(int pass, std::int32_t total) : console_(TTerminalConsole::current()) {
  if (console_) console_->start_pass(pass, total);
}

TPassStatus::~TPassStatus() {
  if (console_) console_->end_pass();
}
