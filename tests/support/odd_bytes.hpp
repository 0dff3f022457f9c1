// Strings with the bytes that C strings and Lua strings hold apart: a zero
// byte, which ends a C string and is a byte like any other in Lua, and
// bytes from 0x80 up, which are no ASCII. Each kind of such string is in
// one table, for the places where a host passes strings to the library
// and back.
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct OddString {
  const char *name;
  std::string bytes;
};

void PrintTo(const OddString &s, std::ostream *os);

// A Lua string literal of exactly these bytes: every byte that is not
// printable ASCII, and the quote and the backslash, written as an escape.
std::string luaLiteral(const std::string &bytes);

// Texts with a zero byte in the middle, first or last, with bytes from
// 0x80 up (in UTF-8 and in none), and with both.
const std::vector<OddString> &oddTexts();

// The numeral (two characters or more) with a zero byte, or a byte from
// 0x80 up, before it, inside it or after it, alone or beside white space
// or other text: strings that a library may read as that number, or as
// none.
std::vector<OddString> oddNumerals(const std::string &numeral);
