/*
 * Storage behind the inline readers in api.hpp.
 */
#include "api.hpp"

// Constant-initialized, so readable before any constructor runs.
std::array<std::atomic<std::uintptr_t>, ID_COUNT> realAddresses{};
std::atomic<bool> libraryIsLuaJITFlag{false};
