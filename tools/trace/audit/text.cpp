#include "text.hpp"

#include <cmath>
#include <cstring>

#include "memory.hpp"

namespace {

constexpr std::size_t FIRST_CAPACITY = 4096;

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

// The digits of the number in `out`, from the end: returns where they start.
char *digitsBackward(unsigned long long value, char *end) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return end;
}

// A whole number of up to 765 decimal digits, enough for any double times
// a power of 5 or 2 that makes it whole, in limbs of nine digits, the
// least significant first.
class Decimal {
public:
  explicit Decimal(unsigned long long value) {
    do {
      limbs_[size_++] = static_cast<unsigned>(value % BASE);
      value /= BASE;
    } while (value != 0);
  }

  void multiply(unsigned factor) {
    unsigned long long carry = 0;
    for (int i = 0; i < size_; i++) {
      const unsigned long long product =
          static_cast<unsigned long long>(limbs_[i]) * factor + carry;
      limbs_[i] = static_cast<unsigned>(product % BASE);
      carry = product / BASE;
    }
    while (carry != 0) {
      limbs_[size_++] = static_cast<unsigned>(carry % BASE);
      carry /= BASE;
    }
  }

  // Times 2 to the power, or 5 to the power.
  void shiftLeft(int power) {
    for (; power >= 29; power -= 29)
      multiply(1u << 29);
    if (power > 0)
      multiply(1u << power);
  }
  void timesFiveTo(int power) {
    constexpr unsigned FIVE_TO_13 = 1220703125;
    for (; power >= 13; power -= 13)
      multiply(FIVE_TO_13);
    unsigned rest = 1;
    for (; power > 0; power--)
      rest *= 5;
    multiply(rest);
  }

  // Its digits, without leading zeros; returns how many.
  int digits(char *out) const {
    char first[10];
    char *start = digitsBackward(limbs_[size_ - 1], first + sizeof first);
    const auto count = static_cast<std::size_t>(first + sizeof first - start);
    std::memcpy(out, start, count);
    int length = static_cast<int>(count);
    for (int i = size_ - 2; i >= 0; i--) {
      unsigned limb = limbs_[i];
      for (int d = 8; d >= 0; d--) {
        out[length + d] = static_cast<char>('0' + limb % 10);
        limb /= 10;
      }
      length += 9;
    }
    return length;
  }

  static constexpr int MAX_DIGITS = 9 * 86;

private:
  static constexpr unsigned BASE = 1000000000;
  unsigned limbs_[86] = {};
  int size_ = 0;
};

constexpr int PRECISION = 14; // LUA_NUMBER_FMT is "%.14g"

// Rounds the digits to PRECISION of them, a tie as the style does. Returns
// whether the carry made one more digit in front (999... became 1000...).
bool roundDigits(char *digits, int &count, Text::Style style) {
  if (count <= PRECISION)
    return false;
  const char next = digits[PRECISION];
  bool up = next > '5';
  if (next == '5') {
    bool rest = false;
    for (int i = PRECISION + 1; i < count && !rest; i++)
      rest = digits[i] != '0';
    up = rest || style == Text::Style::LuaJIT ||
         (digits[PRECISION - 1] - '0') % 2 == 1;
  }
  count = PRECISION;
  if (!up)
    return false;
  for (int i = PRECISION - 1; i >= 0; i--) {
    if (digits[i] != '9') {
      digits[i]++;
      return false;
    }
    digits[i] = '0';
  }
  digits[0] = '1';
  return true;
}

// The number as "%.14g" writes it, from its significant digits (count of
// them, no trailing zeros) and the power of ten of the first.
std::size_t writeG(const char *digits, int count, int exponent, char *out) {
  std::size_t at = 0;
  if (exponent < -4 || exponent >= PRECISION) {
    out[at++] = digits[0];
    if (count > 1) {
      out[at++] = '.';
      for (int i = 1; i < count; i++)
        out[at++] = digits[i];
    }
    out[at++] = 'e';
    out[at++] = exponent < 0 ? '-' : '+';
    char buffer[8];
    const unsigned long long magnitude =
        static_cast<unsigned long long>(exponent < 0 ? -exponent : exponent);
    char *start = digitsBackward(magnitude, buffer + sizeof buffer);
    if (buffer + sizeof buffer - start < 2)
      out[at++] = '0';
    while (start < buffer + sizeof buffer)
      out[at++] = *start++;
    return at;
  }
  if (exponent < 0) {
    out[at++] = '0';
    out[at++] = '.';
    for (int i = -1; i > exponent; i--)
      out[at++] = '0';
    for (int i = 0; i < count; i++)
      out[at++] = digits[i];
    return at;
  }
  for (int i = 0; i <= exponent; i++)
    out[at++] = i < count ? digits[i] : '0';
  if (count > exponent + 1) {
    out[at++] = '.';
    for (int i = exponent + 1; i < count; i++)
      out[at++] = digits[i];
  }
  return at;
}

} // namespace

std::size_t formatNumber(double value, Text::Style style, char *out) {
  std::size_t at = 0;
  if (std::signbit(value)) {
    out[at++] = '-';
    value = -value;
  }
  if (value == 0) {
    out[at++] = '0';
    return at;
  }
  // Below 10^14 a whole number is written with all its digits.
  constexpr double WHOLE_UP_TO = 1e14;
  const auto truncated =
      static_cast<unsigned long long>(value < WHOLE_UP_TO ? value : 0);
  if (value < WHOLE_UP_TO && static_cast<double>(truncated) == value) {
    char buffer[24];
    char *start = digitsBackward(truncated, buffer + sizeof buffer);
    while (start < buffer + sizeof buffer)
      out[at++] = *start++;
    return at;
  }
  // value = mantissa * 2^power exactly.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int power = -1074;
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    power = biased - 1075;
  }
  // Its exact decimal digits, and how many of them stand before the point.
  Decimal whole(mantissa);
  if (power >= 0)
    whole.shiftLeft(power);
  else
    whole.timesFiveTo(-power);
  char digits[Decimal::MAX_DIGITS];
  int count = whole.digits(digits);
  int exponent = count - 1 + (power < 0 ? power : 0);
  if (roundDigits(digits, count, style))
    exponent++;
  while (count > 1 && digits[count - 1] == '0')
    count--;
  return at + writeG(digits, count, exponent, out + at);
}

Text::~Text() {
  unmapPages(data_, capacity_);
}

bool Text::reserve(std::size_t more) {
  if (used_ + more <= capacity_)
    return true;
  std::size_t capacity = capacity_ == 0 ? FIRST_CAPACITY : capacity_;
  while (capacity < used_ + more)
    capacity *= 2;
  void *grown = growPages(data_, capacity_, capacity);
  if (grown == nullptr) {
    whole_ = false;
    return false;
  }
  data_ = static_cast<char *>(grown);
  capacity_ = capacity;
  return true;
}

void Text::integer(long long value) {
  if (value < 0) {
    put('-');
    // The magnitude of the smallest value does not fit its own type.
    unsignedInteger(0 - static_cast<unsigned long long>(value));
  } else {
    unsignedInteger(static_cast<unsigned long long>(value));
  }
}

void Text::unsignedInteger(unsigned long long value) {
  char buffer[24];
  char *start = digitsBackward(value, buffer + sizeof buffer);
  bytes(start, static_cast<std::size_t>(buffer + sizeof buffer - start));
}

void Text::number(double value, Style style) {
  if (std::isnan(value)) {
    text(style == Style::CLibrary && std::signbit(value) ? "-nan" : "nan");
  } else if (std::isinf(value)) {
    text(value < 0 ? "-inf" : "inf");
  } else {
    char buffer[NUMBER_TEXT_SIZE];
    bytes(buffer, formatNumber(value, style, buffer));
  }
}

void Text::quoted(const char *s, std::size_t length, char quote,
                  std::size_t shownAtMost) {
  put(quote);
  const std::size_t shown = length > shownAtMost ? shownAtMost : length;
  for (std::size_t i = 0; i < shown; i++) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (const char *escape = escapeFor(c)) {
      text(escape);
    } else if (c == static_cast<unsigned char>(quote)) {
      put('\\');
      put(quote);
    } else if (c < 0x20 || c >= 0x7f) {
      const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                            static_cast<char>('0' + ((c >> 3) & 7)),
                            static_cast<char>('0' + (c & 7))};
      bytes(octal, sizeof octal);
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
    bytes("  ", 2);
}
