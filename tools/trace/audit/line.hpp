// The lines of the trace, built in a fixed buffer and written with write(2):
// the tracer allocates nothing, and its lines reach the file in the order
// of the calls, between the program's own writes to the same stream.
#pragma once

#include <cstddef>

// Where the trace goes: the file that LUAHOSTS_TRACE_FILE names, opened
// for appending, or else standard error as it was at start-up. Opened at the
// first line.
void openTrace();

// Text in a fixed buffer: one that is WRITTEN goes to the trace, a piece
// at a time when it outgrows the buffer and whole at its end; one that is
// not keeps what fits, a piece of a line to come.
class Text {
public:
  explicit Text(bool written = false) : written_{written} {}
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text() { end(); }

  void clear() { used_ = 0; }
  void append(const Text &other);
  void put(char c);

  void text(const char *s);
  [[gnu::format(printf, 2, 3)]] void format(const char *fmt, ...);
  // The bytes in QUOTE quotes, as C writes them: control bytes, quotes,
  // backslashes and bytes beyond ASCII escaped; beyond CUT_AT bytes, cut,
  // with "..." after the closing quote.
  void quoted(const char *s, std::size_t length, char quote);
  // Two spaces for each call that this one is nested in.
  void indent(int depth);
  // Writes the line, with its newline, if anything was put in it.
  void end();

  static constexpr std::size_t CUT_AT = 40;

private:
  void flush();

  bool written_;

  char buffer_[1024];
  std::size_t used_ = 0;
  bool begun_ = false; // something was put since the last end
};
