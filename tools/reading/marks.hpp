// The Lua manual's marks on the lines of a trace that luahosts-trace -m
// wrote: each call's [-o, +p, x] after the call and its result.
#pragma once

#include <string>
#include <vector>

// The mark on the line; empty where the line has none.
std::string markOf(const std::string &line);

// The line as luahosts-trace writes it without -m.
std::string withoutMark(const std::string &line);

// The lines of the trace whose call the stack around it contradicts: the
// call has a fixed mark [-o, +p, x], the stack that its frame had before it
// is known, and the stack after it does not hold p - o values more. Each
// is said in a sentence that quotes the line and the one before it.
std::vector<std::string>
contradictedMarks(const std::vector<std::string> &trace);
