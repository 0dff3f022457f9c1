// The stack is read only with functions that neither convert, allocate,
// push nor run Lua code: lua_gettop, lua_type, lua_toboolean, lua_tonumber
// on a number and lua_tolstring on a string.
#include "show.hpp"

#include <cstddef>
#include <cstring>

namespace {

// Pseudo-indices and codes by their names in the headers.
struct Named {
  long long value;
  const char *name;
};

// The constant with the name that the headers give it.
#define NAMED(constant)                                                        \
  { constant, #constant }

// The # in NAMED takes the constant's name before the preprocessor expands it, so the list holds
// LUA_REGISTRYINDEX as text beside its number.
constexpr Named PSEUDO_INDICES[] = {
    NAMED(LUA_REGISTRYINDEX), NAMED(LUA_ENVIRONINDEX), NAMED(LUA_GLOBALSINDEX)};
constexpr Named TYPES[] = {NAMED(LUA_TNONE),     NAMED(LUA_TNIL),
                           NAMED(LUA_TBOOLEAN),  NAMED(LUA_TLIGHTUSERDATA),
                           NAMED(LUA_TNUMBER),   NAMED(LUA_TSTRING),
                           NAMED(LUA_TTABLE),    NAMED(LUA_TFUNCTION),
                           NAMED(LUA_TUSERDATA), NAMED(LUA_TTHREAD)};
constexpr Named STATUSES[] = {{0, "0"},          NAMED(LUA_YIELD),
                              NAMED(LUA_ERRRUN), NAMED(LUA_ERRSYNTAX),
                              NAMED(LUA_ERRMEM), NAMED(LUA_ERRERR),
                              NAMED(LUA_ERRFILE)};
constexpr Named GC_WHATS[] = {NAMED(LUA_GCSTOP),     NAMED(LUA_GCRESTART),
                              NAMED(LUA_GCCOLLECT),  NAMED(LUA_GCCOUNT),
                              NAMED(LUA_GCCOUNTB),   NAMED(LUA_GCSTEP),
                              NAMED(LUA_GCSETPAUSE), NAMED(LUA_GCSETSTEPMUL)};

// The name of the value in the list, or else the value itself.
template <std::size_t N>
void writeNamed(Text &out, const Named (&names)[N], long long value) {
  for (const Named &named : names) {
    if (named.value == value) {
      out.text(named.name);
      return;
    }
  }
  out.format("%lld", value);
}

// Upvalue indices lie below LUA_GLOBALSINDEX, which is -10002 in Lua 5.1: -10003 gives
// lua_upvalueindex(1). Ordinary indices, positive or negative, match no name and come out as
// numbers.
void writeIndex(Text &out, long long index) {
  if (index < LUA_GLOBALSINDEX)
    out.format("lua_upvalueindex(%lld)", LUA_GLOBALSINDEX - index);
  else
    writeNamed(out, PSEUDO_INDICES, index);
}

void writeString(Text &out, const char *s, std::size_t length) {
  // NULL has no quotes, which tells it from a string of those four letters; the length is not used
  // then.
  if (s == nullptr)
    out.text("NULL");
  else
    out.quoted(s, length, '"');
}

// The names that a luaL_Reg array gives its functions.
void writeFunctions(Text &out, const luaL_Reg *functions) {
  constexpr int MAX_SHOWN = 6;
  if (functions == nullptr) {
    out.text("NULL");
    return;
  }
  out.put('{');
  int shown = 0;
  // The array ends at the entry whose name is null. The count is tested only after that, so six
  // names appear in full, while a seventh turns into "..." and the rest are left unread.
  for (; functions[shown].name != nullptr; shown++) {
    if (shown > 0)
      out.text(", ");
    if (shown == MAX_SHOWN) {
      out.text("...");
      break;
    }
    writeString(out, functions[shown].name, std::strlen(functions[shown].name));
  }
  out.put('}');
}

void writePointer(Text &out, const void *pointer, const char *shown) {
  out.text(pointer == nullptr ? "NULL" : shown);
}

} // namespace

// Bytes alone uses `next`; a result has nothing after it, so leave passes an empty Value.
void writeValue(Text &out, Kind kind, const Value &value, const Value &next) {
  switch (kind) {
  case Kind::Void:
  case Kind::Raises:
    break;
  case Kind::State:
    writePointer(out, value.pointer, "L");
    break;
  case Kind::Thread:
    writePointer(out, value.pointer, "<thread>");
    break;
  case Kind::Buffer:
    writePointer(out, value.pointer, "B");
    break;
  case Kind::Int:
    out.format("%lld", value.whole);
    break;
  case Kind::Index:
    writeIndex(out, value.whole);
    break;
  case Kind::Type:
    writeNamed(out, TYPES, value.whole);
    break;
  case Kind::Status:
    writeNamed(out, STATUSES, value.whole);
    break;
  case Kind::GcWhat:
    writeNamed(out, GC_WHATS, value.whole);
    break;
  case Kind::Number:
    out.format(LUA_NUMBER_FMT, value.number);
    break;
  case Kind::Integer:
    out.format("%lld", value.whole);
    break;
  case Kind::Size:
    // valueOf kept the size as a signed number; the cast back restores one beyond that range, so a
    // 64-bit SIZE_MAX, held as -1, shows as 18446744073709551615.
    out.format("%llu", static_cast<unsigned long long>(value.whole));
    break;
  case Kind::String: {
    const auto *s = static_cast<const char *>(value.pointer);
    writeString(out, s, s == nullptr ? 0 : std::strlen(s));
    break;
  }
  case Kind::Bytes:
    // The length comes from the next parameter and not from strlen, for the bytes may hold zeros
    // and need not end in one.
    writeString(out, static_cast<const char *>(value.pointer),
                static_cast<std::size_t>(next.whole));
    break;
  case Kind::Functions:
    writeFunctions(out, static_cast<const luaL_Reg *>(value.pointer));
    break;
  case Kind::Function:
    writePointer(out, value.pointer, "<function>");
    break;
  case Kind::Pointer:
    writePointer(out, value.pointer, "<pointer>");
    break;
  }
}

void writeCall(Text &out, const Entry &called, const Value *values) {
  out.text(called.name);
  out.put('(');
  for (std::size_t i = 0; i < called.params.size(); i++) {
    if (i > 0)
      out.text(", ");
    // This reads one value past the last parameter, so `values` must have one more element than
    // the call has parameters: the wrappers end theirs with an empty Value.
    writeValue(out, called.params[i], values[i], values[i + 1]);
  }
  if (called.variadic)
    out.text(", ...");
  out.put(')');
}

namespace {

// One value on the stack, as slotview writes it but for numbers, which are
// written as the library writes them.
void writeSlot(Text &out, lua_State *L, int index) {
  // The type decides which reader is used: lua_tolstring on a number would turn the slot itself
  // into a string, and the program would find "10" where it had left 10.
  const int type = REAL(lua_type)(L, index);
  switch (type) {
  case LUA_TSTRING: {
    std::size_t length = 0;
    const char *s = REAL(lua_tolstring)(L, index, &length);
    out.quoted(s, length, '\'');
    break;
  }
  case LUA_TBOOLEAN:
    out.text(REAL(lua_toboolean)(L, index) ? "true" : "false");
    break;
  case LUA_TNUMBER:
    out.format(LUA_NUMBER_FMT,
               static_cast<double>(REAL(lua_tonumber)(L, index)));
    break;
  // Nil, tables, functions and the rest show just the name of their type.
  default:
    out.text(REAL(lua_typename)(L, type));
    break;
  }
}

// Whether the functions that read the stack were found in the library.
bool stackReadable() {
  // REAL calls whatever address returns, which is 0 for a function that was not found, so each
  // function that writeStack and writeSlot call must be in this list.
  constexpr Id READERS[] = {Id::lua_gettop,    Id::lua_type,
                            Id::lua_tolstring, Id::lua_toboolean,
                            Id::lua_tonumber,  Id::lua_typename};
  for (const Id reader : READERS)
    if (address(reader) == 0)
      return false;
  return true;
}

} // namespace

void writeStack(Text &out, lua_State *L) {
  if (!stackReadable()) {
    out.text("  /* stack not readable */");
    return;
  }
  const int top = REAL(lua_gettop)(L);
  if (top == 0) {
    out.text("  /* stack empty */");
    return;
  }
  out.text("  /* stack:");
  // Indices count from the base of the running function, so inside a C function only its own slots
  // show. With 1, "a" and nil pushed, the loop writes 1 'a' nil.
  for (int i = 1; i <= top; i++) {
    out.put(' ');
    writeSlot(out, L, i);
  }
  out.text(" */");
}
