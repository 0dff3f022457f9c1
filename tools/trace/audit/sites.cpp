#include "sites.hpp"

#include "../records.hpp"

void writeSite(Text &out, std::uintptr_t address) {
  out.put(SITE_BEGIN);
  out.put(SITE_SEPARATOR);
  out.unsignedInteger(address);
  out.put(SITE_END);
}
