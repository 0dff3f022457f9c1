// The C API as the tracer knows it: the functions of api.def by their
// ids, how each is written, and where the library has each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <lua.hpp>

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

struct Entry {
  const char *name;
  bool variadic;
  Kind result;
  std::span<const Kind> params;
  std::uintptr_t (*wrapper)(); // where its wrapper is
};

const Entry &entry(Id id);

// Where the library has the function, 0 where it has none.
std::uintptr_t address(Id id);

// Whether the library is LuaJIT.
bool libraryIsLuaJIT();

// The library's own function, called around the tracer.
#define REAL(name) reinterpret_cast<decltype(&::name)>(address(Id::name))
