/*
 * Builds strings that a reader stopping at a zero byte, or expecting ASCII, would take differently
 * from Lua. Fixed texts and variants of a given numeral come as named cases, and luaLiteral spells
 * any such bytes as Lua source.
 */
#include "odd_bytes.hpp"

#include <cstdio>

using namespace std::string_literals;

void PrintTo(const OddString &s, std::ostream *os) {
  *os << s.name;
}

std::string luaLiteral(const std::string &bytes) {
  std::string literal = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= ' ' && byte <= '~' && c != '"' && c != '\\') {
      literal += c;
    } else {
      // Three digits always, so that a digit after it is not taken in.
      char escape[8];
      // With a zero byte before the digit 1, "\0001" reads as that byte and then 1, where "\01"
      // would be the single byte 1.
      std::snprintf(escape, sizeof escape, "\\%03u",
                    static_cast<unsigned>(byte));
      literal += escape;
    }
  }
  return literal + "\"";
}

const std::vector<OddString> &oddTexts() {
  // The s suffix keeps the literal's full length; without it the string would end at its first
  // zero byte.
  static const std::vector<OddString> texts = {
      {"ZeroByteInside", "a\0b"s},
      {"ZeroByteFirst", "\0hidden"s},
      {"ZeroByteLast", "shown\0"s},
      {"BytesAbove0x7F", "caf\xC3\xA9 \x80\xFE\xFF"},
      {"BothKinds", "\xC3\xA9\0\xFF"s},
  };
  return texts;
}

// For "10" the cases inside it put the odd byte between 1 and 0. An empty numeral makes substr(1)
// throw.
std::vector<OddString> oddNumerals(const std::string &numeral) {
  const std::string first = numeral.substr(0, 1);
  const std::string rest = numeral.substr(1);
  return {
      {"ZeroByteAfter", numeral + "\0"s},
      {"ZeroByteThenText", numeral + "\0px"s},
      {"SpacesAroundThenZeroByte", " " + numeral + " \0"s},
      {"ZeroByteBefore", "\0"s + numeral},
      {"ZeroByteInside", first + "\0"s + rest},
      {"ByteAbove0x7FAfter", numeral + "\xFF"},
      // A no-break space in UTF-8: no white space to C.
      {"NoBreakSpaceBefore", "\xC2\xA0" + numeral},
      {"ByteAbove0x7FInside", first + "\x80" + rest},
  };
}
