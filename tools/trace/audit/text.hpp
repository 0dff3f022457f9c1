// Text that the tracer builds a line in: a buffer of its own pages that
// grows with the line, and the ways in which values are written into it,
// none of which asks the C library for anything but memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

class Text {
public:
  Text() = default;
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text();

  const char *data() const { return data_; }
  std::size_t size() const { return used_; }
  void clear() {
    used_ = 0;
    whole_ = true;
  }

  void put(char c) {
    if (used_ < capacity_ || reserve(1))
      data_[used_++] = c;
  }
  void bytes(const char *s, std::size_t length) {
    if (used_ + length > capacity_ && !reserve(length))
      return;
    // Most pieces of a line are a few bytes, which a call of memcpy would
    // take longer to start on than to copy here.
    constexpr std::size_t SHORT = 16;
    if (length <= SHORT) {
      for (std::size_t i = 0; i < length; i++)
        data_[used_ + i] = s[i];
    } else {
      std::memcpy(data_ + used_, s, length);
    }
    used_ += length;
  }
  void text(const char *s) { bytes(s, std::strlen(s)); }
  template <std::size_t N> void literal(const char (&s)[N]) { bytes(s, N - 1); }
  void integer(long long value);
  void unsignedInteger(unsigned long long value);
  // As the library writes the number: both write it as C's "%.14g" does;
  // Lua 5.1 through the C library, which rounds a tie to the even digit and
  // writes a NaN's sign, LuaJIT by itself, which rounds a tie away from zero
  // and writes no sign.
  enum class Style { CLibrary, LuaJIT };
  void number(double value, Style style);
  // The bytes in QUOTE quotes, as C writes them: control bytes, quotes,
  // backslashes and bytes beyond ASCII escaped; beyond `shownAtMost` bytes,
  // cut, with "..." after the closing quote.
  void quoted(const char *s, std::size_t length, char quote,
              std::size_t shownAtMost);
  // Two spaces for each call that this one is nested in.
  void indent(int depth);

  // Whether everything put since the last clear fitted: false once the
  // tracer's memory ran out, and then the text is cut.
  bool whole() const { return whole_; }

private:
  bool reserve(std::size_t more);

  char *data_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  bool whole_ = true;
};

// The finite number as Text::number writes it in that style. Returns the
// length written into `out`, which holds at least NUMBER_TEXT_SIZE bytes.
inline constexpr std::size_t NUMBER_TEXT_SIZE = 32;
std::size_t formatNumber(double value, Text::Style style, char *out);
