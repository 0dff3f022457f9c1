#include "text.hpp"

#include <algorithm>
#include <bit>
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

constexpr char DIGIT_PAIRS[] = "00010203040506070809"
                               "10111213141516171819"
                               "20212223242526272829"
                               "30313233343536373839"
                               "40414243444546474849"
                               "50515253545556575859"
                               "60616263646566676869"
                               "70717273747576777879"
                               "80818283848586878889"
                               "90919293949596979899";

// The digits of the number in `out`, from the end, two at a time: returns
// where they start.
char *digitsBackward(unsigned long long value, char *end) {
  while (value >= 100) {
    const auto pair = static_cast<std::size_t>(value % 100) * 2;
    value /= 100;
    *--end = DIGIT_PAIRS[pair + 1];
    *--end = DIGIT_PAIRS[pair];
  }
  if (value >= 10) {
    const auto pair = static_cast<std::size_t>(value) * 2;
    *--end = DIGIT_PAIRS[pair + 1];
    *--end = DIGIT_PAIRS[pair];
  } else {
    *--end = static_cast<char>('0' + value);
  }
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

// 10 to the powers 0 to 18, held exactly by a long double, whose
// significand has at least 64 bits.
constexpr long double POWERS_OF_TEN[] = {
    1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L, 1e9L,
    1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L};
static_assert(sizeof(long double) > sizeof(double),
              "the quick path needs a significand of at least 64 bits");

// The significant digits of a number from 10^-5 up to, not including,
// 10^14, found without the exact arithmetic where they can be: scaled to 14
// digits in a long double, whose error is far below what decides their
// rounding unless the number lies near the middle of two. Returns false
// where it cannot tell, and the exact way is taken.
bool quickDigits(double value, char *digits, int &count, int &exponent) {
  constexpr double SMALLEST = 1e-5;
  if (value < SMALLEST ||
      value >= static_cast<double>(POWERS_OF_TEN[PRECISION]))
    return false;
  // The power of ten of the first digit, from the power of two: log10(2)
  // is about 78913 / 2^18, and the guess at most one from the truth, which
  // the digits' count tells.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int powerOfTwo = static_cast<int>(bits >> 52) - 1023;
  exponent = (powerOfTwo * 78913) >> 18;
  long double scaled = 0;
  for (int tries = 0;; tries++) {
    const int scale = PRECISION - 1 - exponent;
    if (tries == 2 || scale < 0 ||
        scale >= static_cast<int>(std::size(POWERS_OF_TEN)))
      return false;
    scaled = static_cast<long double>(value) * POWERS_OF_TEN[scale];
    if (scaled >= POWERS_OF_TEN[PRECISION])
      exponent++;
    else if (scaled < POWERS_OF_TEN[PRECISION - 1])
      exponent--;
    else
      break;
  }
  auto whole = static_cast<unsigned long long>(static_cast<long long>(scaled));
  const long double fraction = scaled - static_cast<long double>(whole);
  constexpr long double NEAR_THE_MIDDLE = 1e-4L;
  if (fraction > 0.5L - NEAR_THE_MIDDLE && fraction < 0.5L + NEAR_THE_MIDDLE)
    return false;
  if (fraction > 0.5L)
    whole++;
  if (whole == static_cast<unsigned long long>(POWERS_OF_TEN[PRECISION])) {
    whole /= 10;
    exponent++;
  }
  char *start = digitsBackward(whole, digits + PRECISION);
  count = static_cast<int>(digits + PRECISION - start);
  return count == PRECISION;
}

// The exact digits of mantissa * 2^power, for power from -27 to -1, where
// they are mantissa * 5^-power, a whole number that fits 64 bits: false
// where it does not. Such are the numbers with few binary digits after the
// point, as x.5 and x.25.
bool binaryFractionDigits(std::uint64_t mantissa, int power, char *digits,
                          int &count, int &exponent) {
  constexpr int MOST_FIVES = 27; // 5^27 < 2^63
  if (power >= 0 || power < -MOST_FIVES)
    return false;
  std::uint64_t five = 1;
  for (int i = 0; i < -power; i++)
    five *= 5;
  if (mantissa > UINT64_MAX / five)
    return false;
  char buffer[24];
  char *start = digitsBackward(mantissa * five, buffer + sizeof buffer);
  count = static_cast<int>(buffer + sizeof buffer - start);
  std::memcpy(digits, start, static_cast<std::size_t>(count));
  exponent = count - 1 + power;
  return true;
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
  // value = mantissa * 2^power exactly, the fewest bits of mantissa.
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const int biased = static_cast<int>(bits >> 52);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int power = -1074;
  if (biased != 0) {
    mantissa |= std::uint64_t{1} << 52;
    power = biased - 1075;
  }
  // Its trailing zero bits dropped at once: bit by bit they made a loop of
  // some thirty to fifty turns for a number such as 0.5, whose end the
  // processor could not foresee, and which was a twentieth of the
  // instructions of a traced call that shows a number.
  if (power < 0) {
    const int zeros = std::min(std::countr_zero(mantissa), -power);
    mantissa >>= zeros;
    power += zeros;
  }
  char digits[Decimal::MAX_DIGITS];
  int count = 0;
  int exponent = 0;
  if (!binaryFractionDigits(mantissa, power, digits, count, exponent) &&
      !quickDigits(value, digits, count, exponent)) {
    // Its exact decimal digits, and how many of them stand before the point.
    Decimal whole(mantissa);
    if (power >= 0)
      whole.shiftLeft(power);
    else
      whole.timesFiveTo(-power);
    count = whole.digits(digits);
    exponent = count - 1 + (power < 0 ? power : 0);
  }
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
