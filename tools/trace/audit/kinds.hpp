// How the tracer writes a value that crosses the C API: the kinds that
// api.def gives each parameter and result, and the value as the wrapper
// keeps it.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

enum class Kind {
  Void,        // no result
  Raises,      // no result: the function never returns
  State,       // a lua_State *: the state or thread that the call works on
  Thread,      // a lua_State * of another thread
  Buffer,      // a luaL_Buffer *, whose state the call works on
  Int,         // a C int or other whole number, as it is
  Index,       // a stack index: pseudo-indices by their names
  Results,     // a number of results: LUA_MULTRET by its name
  Type,        // a type code: LUA_TSTRING and so on
  Status,      // a status code: 0, or LUA_ERRRUN and so on
  GcWhat,      // what lua_gc does: LUA_GCCOLLECT and so on
  HookMask,    // the events of a hook: LUA_MASKCALL | LUA_MASKLINE
  Reference,   // a reference of luaL_ref: LUA_NOREF and LUA_REFNIL by name
  Number,      // a lua_Number, as the library writes it
  Integer,     // a lua_Integer
  Size,        // a size_t
  String,      // a C string, or NULL
  Bytes,       // a string whose length is the next parameter
  StackString, // a result: the string now at the index of the parameter
               // before it, or the C string given as the default
  TopString,   // a result: the string that the call pushed
  Functions,   // a luaL_Reg array: its names
  Strings,     // a NULL-ended array of C strings
  Function,    // a function pointer: a function of the C API by its name
  Pointer,     // any other pointer, shown as such
  Arguments,   // a va_list: the arguments of a format, which are not shown
};

// A parameter or result as the wrapper keeps it, by what its C type is.
struct Value {
  std::uint64_t bits = 0;

  long long whole() const { return static_cast<long long>(bits); }
  double number() const {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  const void *pointer() const {
    return reinterpret_cast<const void *>(static_cast<std::uintptr_t>(bits));
  }
};

template <typename T> Value valueOf(T value) {
  Value v;
  if constexpr (std::is_floating_point_v<T>) {
    const double d = static_cast<double>(value);
    std::memcpy(&v.bits, &d, sizeof d);
  } else if constexpr (std::is_integral_v<T>) {
    v.bits = static_cast<std::uint64_t>(static_cast<long long>(value));
  } else if constexpr (std::is_pointer_v<T>) {
    // An object or a function: both are addresses here.
    v.bits = reinterpret_cast<std::uintptr_t>(value);
  }
  // anything else (a va_list passed by value) is not shown
  return v;
}
