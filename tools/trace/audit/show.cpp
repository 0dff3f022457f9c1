// The stack is read only with functions that neither convert, allocate,
// push nor run Lua code: lua_gettop, lua_type, lua_toboolean, lua_tonumber
// on a number, lua_tolstring and lua_objlen on a string, lua_topointer and
// lua_tothread.
#include "show.hpp"

#include <cstddef>
#include <cstring>

#include "output.hpp"
#include "states.hpp"

namespace {

// Pseudo-indices and codes by their names in the headers.
struct Named {
  long long value;
  const char *name;
};

// The constant with the name that the headers give it.
#define NAMED(constant)                                                        \
  { constant, #constant }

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
constexpr Named RESULTS[] = {NAMED(LUA_MULTRET)};
constexpr Named REFERENCES[] = {NAMED(LUA_NOREF), NAMED(LUA_REFNIL)};
constexpr Named HOOK_MASKS[] = {NAMED(LUA_MASKCALL), NAMED(LUA_MASKRET),
                                NAMED(LUA_MASKLINE), NAMED(LUA_MASKCOUNT)};

// The name of the value in the list, or else the value itself.
template <std::size_t N>
void writeNamed(Text &out, const Named (&names)[N], long long value) {
  for (const Named &named : names) {
    if (named.value == value) {
      out.text(named.name);
      return;
    }
  }
  out.integer(value);
}

// The events of a hook, joined as C joins them.
void writeHookMask(Text &out, long long mask) {
  if (mask == 0) {
    out.put('0');
    return;
  }
  bool first = true;
  for (const Named &named : HOOK_MASKS) {
    if ((mask & named.value) == 0)
      continue;
    out.text(first ? "" : " | ");
    out.text(named.name);
    mask &= ~named.value;
    first = false;
  }
  if (mask != 0) {
    out.text(first ? "" : " | ");
    out.integer(mask);
  }
}

void writeString(Text &out, const char *s, std::size_t length) {
  if (s == nullptr)
    out.literal("NULL");
  else
    out.quoted(s, length, '"', options().stringBytes);
}

void writeCString(Text &out, const void *s) {
  const auto *text = static_cast<const char *>(s);
  writeString(out, text, text == nullptr ? 0 : std::strlen(text));
}

// A list of strings, as C writes it, cut after a few.
template <typename Item, typename Name>
void writeList(Text &out, const Item *items, Name name) {
  constexpr int MAX_SHOWN = 6;
  if (items == nullptr) {
    out.literal("NULL");
    return;
  }
  out.put('{');
  for (int i = 0; name(items[i]) != nullptr; i++) {
    if (i > 0)
      out.literal(", ");
    if (i == MAX_SHOWN) {
      out.literal("...");
      break;
    }
    writeCString(out, name(items[i]));
  }
  out.put('}');
}

// A function pointer: a function of the C API by its name, whether it
// points at the library's own or at its wrapper.
void writeFunction(Text &out, const void *function) {
  if (function == nullptr) {
    out.literal("NULL");
    return;
  }
  const auto address = reinterpret_cast<std::uintptr_t>(function);
  for (std::size_t i = 0; i < ID_COUNT; i++) {
    const auto id = static_cast<Id>(i);
    if (address == entry(id).wrapper ||
        (address != 0 && address == realAddress(id))) {
      out.text(entry(id).name);
      return;
    }
  }
  out.literal("<function>");
}

void writePointer(Text &out, const void *pointer, const char *shown) {
  out.text(pointer == nullptr ? "NULL" : shown);
}

Text::Style numberStyle() {
  return libraryIsLuaJIT() ? Text::Style::LuaJIT : Text::Style::CLibrary;
}

void writeValue(Text &out, Kind kind, const Value &value, const Value &next) {
  switch (kind) {
  case Kind::Void:
  case Kind::Raises:
    break;
  case Kind::State:
  case Kind::Thread:
    writeStateName(
        out, static_cast<lua_State *>(const_cast<void *>(value.pointer())));
    break;
  case Kind::Buffer:
    writePointer(out, value.pointer(), "B");
    break;
  case Kind::Int:
  case Kind::Integer:
    out.integer(value.whole());
    break;
  case Kind::Index:
    writeIndex(out, value.whole());
    break;
  case Kind::Results:
    writeNamed(out, RESULTS, value.whole());
    break;
  case Kind::Type:
    writeNamed(out, TYPES, value.whole());
    break;
  case Kind::Status:
    writeNamed(out, STATUSES, value.whole());
    break;
  case Kind::GcWhat:
    writeNamed(out, GC_WHATS, value.whole());
    break;
  case Kind::HookMask:
    writeHookMask(out, value.whole());
    break;
  case Kind::Reference:
    writeNamed(out, REFERENCES, value.whole());
    break;
  case Kind::Number:
    out.number(value.number(), numberStyle());
    break;
  case Kind::Size:
    out.unsignedInteger(value.bits);
    break;
  case Kind::String:
  case Kind::StackString:
  case Kind::TopString:
    writeCString(out, value.pointer());
    break;
  case Kind::Bytes:
    writeString(out, static_cast<const char *>(value.pointer()),
                static_cast<std::size_t>(next.bits));
    break;
  case Kind::Functions:
    writeList(out, static_cast<const luaL_Reg *>(value.pointer()),
              [](const luaL_Reg &r) { return r.name; });
    break;
  case Kind::Strings:
    writeList(out, static_cast<const char *const *>(value.pointer()),
              [](const char *s) { return s; });
    break;
  case Kind::Function:
    writeFunction(out, value.pointer());
    break;
  case Kind::Pointer:
    writePointer(out, value.pointer(), "<pointer>");
    break;
  case Kind::Arguments:
    // What a va_list is differs between CPUs: written the same on all.
    out.literal("<va_list>");
    break;
  }
}

// The string that a call returned, whole, zero bytes and all: it is the
// string on the stack at `index` when that is one, and else a C string.
void writeStackString(Text &out, lua_State *L, int index, const Value &result) {
  const auto *s = static_cast<const char *>(result.pointer());
  if (L != nullptr && s != nullptr && REAL(lua_type)(L, index) == LUA_TSTRING) {
    std::size_t length = 0;
    if (REAL(lua_tolstring)(L, index, &length) == s) {
      writeString(out, s, length);
      return;
    }
  }
  writeCString(out, s);
}

// One value on the stack, as slotview writes it, but for numbers, which are
// written as the library writes them, and for values that have an
// identity, which are written with it.
void writeSlot(Text &out, lua_State *L, int index) {
  const int type = REAL(lua_type)(L, index);
  switch (type) {
  case LUA_TSTRING: {
    std::size_t length = 0;
    const char *s = REAL(lua_tolstring)(L, index, &length);
    out.quoted(s, length, '\'', options().stringBytes);
    break;
  }
  case LUA_TBOOLEAN:
    out.text(REAL(lua_toboolean)(L, index) ? "true" : "false");
    break;
  case LUA_TNUMBER:
    out.number(static_cast<double>(REAL(lua_tonumber)(L, index)),
               numberStyle());
    break;
  case LUA_TTABLE:
  case LUA_TFUNCTION:
  case LUA_TUSERDATA:
  case LUA_TTHREAD:
    writeIdentity(out, L, index, type);
    break;
  default:
    out.text(REAL(lua_typename)(L, type));
    break;
  }
}

// Whether the functions that read the stack were found in the library.
bool stackReadable() {
  constexpr Id READERS[] = {
      Id::lua_gettop,   Id::lua_type,     Id::lua_tolstring, Id::lua_toboolean,
      Id::lua_tonumber, Id::lua_typename, Id::lua_topointer, Id::lua_tothread};
  for (const Id reader : READERS)
    if (realAddress(reader) == 0)
      return false;
  return true;
}

} // namespace

void writeIndex(Text &out, long long index) {
  if (index < LUA_GLOBALSINDEX) {
    out.literal("lua_upvalueindex(");
    out.integer(LUA_GLOBALSINDEX - index);
    out.put(')');
  } else {
    writeNamed(out, PSEUDO_INDICES, index);
  }
}

void writeCall(Text &out, const Entry &called, const Value *values,
               const char *const *names) {
  out.bytes(called.name, called.nameLength);
  out.put('(');
  for (std::size_t i = 0; i < called.params.size(); i++) {
    if (i > 0)
      out.literal(", ");
    if (names != nullptr && names[i] != nullptr)
      out.text(names[i]);
    else
      writeValue(out, called.params[i], values[i], values[i + 1]);
  }
  if (called.variadic)
    out.literal(", ...");
  out.put(')');
}

void writeMark(Text &out, const Entry &called) {
  if (!options().marks || called.mark.empty())
    return;
  out.literal("  ");
  out.bytes(called.mark.data(), called.mark.size());
}

void writeResult(Text &out, const Entry &called, const Value *values,
                 const Value &result, lua_State *L) {
  if (called.result == Kind::Void || called.result == Kind::Raises)
    return;
  out.literal(" = ");
  if (called.result == Kind::StackString)
    writeStackString(out, L, static_cast<int>(values[1].whole()), result);
  else if (called.result == Kind::TopString)
    writeStackString(out, L, -1, result);
  else
    writeValue(out, called.result, result, Value{});
}

namespace {

// The stack of L, as a C comment: "stack", or with `named`, "stack of"
// and L's name.
void writeStackComment(Text &out, lua_State *L, bool named) {
  out.literal("  /* stack");
  if (named) {
    out.literal(" of ");
    writeStateName(out, L);
  }
  if (!stackReadable()) {
    out.literal(" not readable */");
    return;
  }
  const int top = REAL(lua_gettop)(L);
  if (top == 0) {
    out.literal(" empty */");
    return;
  }
  if (top < 0) { // lua_settop past the bottom: there are no slots to read
    out.literal(" below its bottom: lua_gettop gives ");
    out.integer(top);
    out.literal(" */");
    return;
  }
  out.put(':');
  const std::size_t slots = options().stackSlots;
  int first = 1;
  if (static_cast<std::size_t>(top) > slots) {
    first = top - static_cast<int>(slots) + 1;
    out.literal(" (");
    out.integer(first - 1);
    out.literal(" below)");
  }
  for (int i = first; i <= top; i++) {
    out.put(' ');
    writeSlot(out, L, i);
  }
  out.literal(" */");
}

} // namespace

void writeStack(Text &out, lua_State *L) {
  writeStackComment(out, L, false);
}

void writeStackOf(Text &out, lua_State *thread) {
  writeStackComment(out, thread, true);
}
