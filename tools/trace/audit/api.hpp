// The C API as the tracer knows it: the functions of api.def by their
// ids, how each is written, and where the library has each.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <lua.hpp>

#include "extras.hpp"
#include "kinds.hpp"

enum class Id {
#define API(name, ...) name,
#define VARIADIC(name, ...) name,
#include "api.def"
#undef API
#undef VARIADIC
  Count
};

inline constexpr auto ID_COUNT = static_cast<std::size_t>(Id::Count);

// The most parameters that a function of the API takes.
inline constexpr std::size_t MAX_PARAMS = 5;

struct Entry {
  const char *name;
  std::size_t nameLength;
  bool variadic;
  Kind result;
  std::span<const Kind> params;
  std::uintptr_t wrapper; // where its wrapper is
  std::string_view mark;  // as the Lua manual gives it; "" where it does not
};

const Entry &entry(Id id);

// The function of this name; false where the API has none.
bool idOf(const char *name, Id &id);

// Where the traced library has each function: 0 until the library is
// known (library.cpp), and for a function that it has not.
extern std::array<std::atomic<std::uintptr_t>, ID_COUNT> realAddresses;

inline std::uintptr_t realAddress(Id id) {
  return realAddresses[static_cast<std::size_t>(id)].load(
      std::memory_order_relaxed);
}

// Whether the traced library is LuaJIT, as library.cpp found it.
extern std::atomic<bool> libraryIsLuaJITFlag;

inline bool libraryIsLuaJIT() {
  return libraryIsLuaJITFlag.load(std::memory_order_relaxed);
}

// The library's own function, called around the tracer.
#define REAL(name) reinterpret_cast<decltype(&::name)>(realAddress(Id::name))
