// The reports of --check: each check that a call site breaks is reported
// the first time, with the call as the trace writes it and the stack, and
// counted after; the counts are written as the trace ends.
#pragma once

#include <cstdint>

#include <lua.hpp>

#include "api.hpp"
#include "text.hpp"

enum class Check {
#define CHECK(id, name, severity) id,
#include "../checks.def"
#undef CHECK
  Count
};

// Reports that the call of CALLED with VALUES made at SITE breaks CHECK, as
// MESSAGE says; L's stack is shown, unless L is null. NAMES, where not null,
// gives the names of the states among the parameters that are not to be
// asked for theirs (writeCall). A later report of the same check at the
// same site is counted.
void report(Check check, std::uintptr_t site, const Entry &called,
            const Value *values, lua_State *L, const Text &message,
            const char *const *names = nullptr);

// The same with other lines of detail: DETAILS, a line each.
void reportWith(Check check, std::uintptr_t site, const Text &message,
                const Text &details);

// Writes how many times each site reported more than once broke its check.
void writeReportCounts();

// In the child of a fork: what its parent found is its parent's to count.
void reportsForked();
