/*
 * Gathers the characters of a trace line in a fixed buffer and passes them to one shared
 * descriptor with write(2). Plain text, quoted strings, indents and formatted pieces all go
 * through put, which on a full buffer either flushes or drops the character. A flush first opens
 * the trace if it is not yet open, so no caller has to, and end closes the line.
 */
#include "line.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "variables.hpp"

namespace {

// The trace's descriptor is kept clear of those that programs expect to
// get from open(2), the lowest free ones.
constexpr int TRACE_FD_FLOOR = 100;

// Stays -1 when opening fails: the write then fails too and its bytes are lost, but the next flush
// tries to open again.
int traceFd = -1;

void writeAll(const char *bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(traceFd, bytes, size);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return; // nowhere to say so without changing the program's output
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

const char *escapeFor(unsigned char c) {
  switch (c) {
  case '\n':
    return "\\n";
  case '\t':
    return "\\t";
  case '\r':
    return "\\r";
  case '\\':
    return "\\\\";
  default:
    return nullptr;
  }
}

} // namespace

void openTrace() {
  if (traceFd >= 0)
    return;
  const char *path = std::getenv(TRACE_FILE_VARIABLE);
  const int errno_before = errno;
  if (path != nullptr && *path != '\0') {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // The duplicate gets descriptor 100 or above; closing the low one frees its number for the
    // program.
    traceFd = fcntl(fd, F_DUPFD_CLOEXEC, TRACE_FD_FLOOR);
    close(fd);
  } else {
    traceFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, TRACE_FD_FLOOR);
  }
  errno = errno_before; // the program may be about to look at its own
}

void Text::put(char c) {
  // In a written Text the 1025th character sends the first 1024 off and starts the buffer anew; in
  // the other kind it is dropped.
  if (used_ == sizeof buffer_) {
    if (!written_)
      return;
    flush();
  }
  buffer_[used_++] = c;
  begun_ = true;
}

void Text::flush() {
  openTrace();
  writeAll(buffer_, used_);
  used_ = 0;
}

void Text::text(const char *s) {
  while (*s != '\0')
    put(*s++);
}

void Text::format(const char *fmt, ...) {
  char piece[128];
  std::va_list args;
  va_start(args, fmt);
  std::vsnprintf(piece, sizeof piece, fmt, args);
  va_end(args);
  text(piece);
}

void Text::quoted(const char *s, std::size_t length, char quote) {
  put(quote);
  const std::size_t shown = length > CUT_AT ? CUT_AT : length;
  for (std::size_t i = 0; i < shown; i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (const char *escape = escapeFor(c)) {
      text(escape);
    } else if (c == static_cast<unsigned char>(quote)) {
      put('\\');
      put(quote);
    } else if (c < 0x20 || c >= 0x7f) {
      // Always three octal digits, so that a digit after it is not read as part of the escape:
      // byte 1 before '2' gives \0012.
      format("\\%03o", c);
    } else {
      put(static_cast<char>(c));
    }
  }
  put(quote);
  if (shown < length)
    text("...");
}

void Text::indent(int depth) {
  for (int i = 0; i < depth; i++)
    text("  ");
}

void Text::append(const Text &other) {
  for (std::size_t i = 0; i < other.used_; i++)
    put(other.buffer_[i]);
}

void Text::end() {
  if (!written_ || !begun_)
    return;
  put('\n');
  flush();
  begun_ = false;
}
