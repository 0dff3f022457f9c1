// Answers that depend on how the Lua library was configured, asked of the
// library itself so that the tests hold on any platform.
#pragma once

#include <optional>
#include <string>

// What a host storing lua_tointeger's result in an int gets for this number.
int libraryInteger(double number);

// The source compiled and written out by the library as a precompiled chunk.
std::string precompiled(const std::string &source, const std::string &name);

// The same chunk as a machine of the other byte order writes it, as far as
// the loader reads before refusing it: its header names that byte order.
// None for LuaJIT, which reads bytecode of either byte order, so that its
// chunks differ in more than a flag.
std::optional<std::string> inTheOtherByteOrder(std::string chunk);

// The same chunk with the type of the main function's first constant made
// one that no value has; the source must use a constant. None where the
// library's chunks are not in Lua 5.1's own layout: LuaJIT does not check
// the chunks it loads, and must never be given one that it did not make.
std::optional<std::string> precompiledWithBadConstant(const std::string &source,
                                                      const std::string &name);

// The messages below are whole, a zero byte and what follows it included,
// as the library holds them.

// What the library says when it fails to load the bytes as a chunk of this
// name, as luaL_loadfile would for a file of these bytes; "" when it loads.
std::string loadMessage(const std::string &bytes, const std::string &name);

// What it says when the chunk of these bytes and this name fails to load or
// fails as it runs; "" when it runs. The chunk runs in this process, in a
// state of its own with the standard libraries opened.
std::string runMessage(const std::string &bytes, const std::string &name);

// What luaL_loadfile says when it fails to load a file of these bytes, or a
// directory where the file should be (for none), with `shownAs` in place
// of the file's path; "" when it loads.
std::string fileLoadMessage(const std::optional<std::string> &bytes,
                            const std::string &shownAs);

// What lua_pcall returns for a chunk that raises an error: LUA_ERRRUN from
// a sound library.
int failedCallStatus();

// Whether lua_pcall calls the message handler that it is given when the
// chunk raises an error, as a sound library does.
bool messageHandlerRuns();

// The library's text form of a number, as tostring gives it.
std::string libraryNumberText(double number);

// The number that the library reads in a Lua string of these bytes, as
// lua_isnumber and lua_tonumber read it; none where it reads no number.
std::optional<double> libraryNumber(const std::string &bytes);

// The value of the Lua expression as tostring writes it, in a state of its
// own with the standard libraries opened.
std::string libraryValue(const std::string &expression);

// How many values a coroutine that raised an error leaves on its stack, as
// lua_resume returns: its error value, once or more.
int failedCoroutineTop();

// What lua_checkstack answers for this many more values on an empty stack.
int libraryRoomFor(int values);
