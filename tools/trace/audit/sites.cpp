#include "sites.hpp"

#include "../records.hpp"
#include "library.hpp"

namespace {

// A byte that would end the token or the line early, in a path that holds
// one, is written as another: such a file cannot be read back anyway.
void writePath(Text &out, const char *path) {
  for (; *path != '\0'; path++) {
    const char c = *path;
    out.put(c == SITE_SEPARATOR || c == SITE_END || c == '\n' ? '?' : c);
  }
}

void writeHexadecimal(Text &out, std::uintptr_t value) {
  constexpr char DIGITS[] = "0123456789abcdef";
  char digits[2 * sizeof value];
  std::size_t count = 0;
  do {
    digits[count++] = DIGITS[value & 0xf];
    value >>= 4;
  } while (value != 0);
  while (count > 0)
    out.put(digits[--count]);
}

} // namespace

void writeSite(Text &out, std::uintptr_t address) {
  out.put(SITE_BEGIN);
  Holder holder;
  if (objectHolding(address, holder)) {
    writePath(out, holder.path);
    address -= holder.bias;
  }
  out.put(SITE_SEPARATOR);
  writeHexadecimal(out, address);
  out.put(SITE_END);
}
