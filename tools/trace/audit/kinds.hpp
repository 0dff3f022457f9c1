// How the tracer writes a value that crosses the C API: the kinds that
// api.def gives each parameter and result, and the value as the wrapper
// keeps it.
#pragma once

#include <type_traits>

enum class Kind {
  Void,      // no result
  Raises,    // no result: the function never returns
  State,     // a lua_State * that the call works on or makes
  Thread,    // a lua_State * of another thread
  Buffer,    // a luaL_Buffer *, whose state the call works on
  Int,       // a C int or other whole number, as it is
  Index,     // a stack index: pseudo-indices by their names
  Type,      // a type code: LUA_TSTRING and so on
  Status,    // a status code: 0, or LUA_ERRRUN and so on
  GcWhat,    // what lua_gc does: LUA_GCCOLLECT and so on
  Number,    // a lua_Number, as the library writes it
  Integer,   // a lua_Integer
  Size,      // a size_t
  String,    // a C string, or NULL
  Bytes,     // a string whose length is the next parameter
  Functions, // a luaL_Reg array: its names
  Function,  // a function pointer, shown as such
  Pointer,   // any other pointer, shown as such
};

// Where a Value points for a function pointer that is not null: only
// whether it is null is shown.
inline constexpr char SOME_FUNCTION = 0;

// A parameter or result as the wrapper keeps it, by what its C type is.
struct Value {
  long long whole = 0;
  double number = 0;
  const void *pointer = nullptr;
};

template <typename T> Value valueOf(T value) {
  Value v;
  if constexpr (std::is_floating_point_v<T>)
    v.number = static_cast<double>(value);
  else if constexpr (std::is_integral_v<T>)
    v.whole = static_cast<long long>(value);
  else if constexpr (std::is_convertible_v<T, const void *>)
    v.pointer = value;
  else if constexpr (std::is_pointer_v<T>) // to a function
    v.pointer = value == nullptr ? nullptr : &SOME_FUNCTION;
  // anything else (a va_list passed by value) is not shown
  return v;
}
