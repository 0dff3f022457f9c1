// Where a call was made, as the trace shows it: a token (records.hpp) that
// names the object holding the address and the address's offset in its
// file, which luahosts-trace turns into a source line once the program has
// ended.
#pragma once

#include <cstdint>

#include "text.hpp"

// The site of the instruction at ADDRESS, a return address: the call just
// before it. Where no object that the linker loaded holds the address
// (code made at run time), the path is empty and the address absolute.
// Asks the C library for nothing: it is written in any thread.
void writeSite(Text &out, std::uintptr_t address);
