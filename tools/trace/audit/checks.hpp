// luahosts-trace --check: each call of the C API checked against the API's
// rules before the library's function runs, and after it returns; what
// breaks them is reported (reports.hpp), once for each site and check.
#pragma once

#include <cstdint>

#include "api.hpp"
#include "threads.hpp"

// Before the call of ID with these arguments, made at SITE (its return
// address in the program).
void checkBefore(ThreadTrace &t, Id id, const Value *values,
                 std::uintptr_t site);

// After it returned RESULT.
void checkAfter(ThreadTrace &t, Id id, const Value *values, const Value &result,
                std::uintptr_t site);
