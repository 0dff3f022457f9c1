#include "marks.hpp"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <regex>
#include <utility>

namespace {

// Two spaces and the mark, which the words after the call or its stack
// follow, or nothing: as -m puts it into the line.
const std::regex &markPattern() {
  static const std::regex mark(
      "  (\\[-[^,\\]]*, \\+[^,\\]]*, [-mev]\\])(?= |$)");
  return mark;
}

// A mark of two numbers, which says exactly what the call does to the stack.
struct FixedMark {
  std::size_t popped;
  std::size_t pushed;
};

std::optional<FixedMark> fixedMark(const std::string &mark) {
  static const std::regex fixed("^\\[-([0-9]+), \\+([0-9]+), [-mev]\\]$");
  std::smatch numbers;
  if (!std::regex_match(mark, numbers, fixed))
    return std::nullopt;
  return FixedMark{std::stoul(numbers[1]), std::stoul(numbers[2])};
}

// A stack that a line shows: whose (the call's own state unless it says),
// and its values where it shows all of them.
struct Stack {
  std::string of;
  std::optional<std::vector<std::string>> values;
};

// A line of the trace, as much of it as the check needs.
struct Call {
  std::size_t depth = 0; // the calls in progress around it
  std::string state;     // the first argument: whose stack the line shows first
  std::string mark;
  bool returned = false; // not a raise or a call that something unwound
  std::vector<Stack> stacks;
};

// Where the value that starts at `at` in a stack comment ends: a string in
// single quotes may hold spaces and escaped quotes, and may be followed by
// the "..." that says it was cut; every other value is one word.
std::size_t valueEnd(const std::string &line, std::size_t at) {
  std::size_t end = at;
  if (line[at] == '\'') {
    for (end = at + 1; end < line.size() && line[end] != '\''; ++end)
      if (line[end] == '\\')
        ++end;
    end = std::min(end + 1, line.size());
  }
  return std::min(line.find(' ', end), line.size());
}

// The stack comments of the line from `at` on: "/* stack: v1 v2 */",
// "/* stack empty */", "/* stack of T1: v1 */" and the like. A stack too
// deep to show whole begins with how many values lie below: its values
// are not known.
std::vector<Stack> stacksFrom(const std::string &line, std::size_t at) {
  static const std::string opening = "  /* stack";
  std::vector<Stack> stacks;
  while ((at = line.find(opening, at)) != std::string::npos) {
    at += opening.size();
    Stack stack;
    if (line.compare(at, 4, " of ") == 0) {
      const std::size_t name = at + 4;
      at = line.find_first_of(": ", name);
      if (at == std::string::npos)
        break;
      stack.of = line.substr(name, at - name);
    }
    if (line.compare(at, 6, " empty") == 0) {
      stack.values = std::vector<std::string>{};
    } else if (line.compare(at, 2, ": ") == 0 &&
               line.compare(at + 2, 1, "(") != 0) {
      std::vector<std::string> values;
      for (at += 2; at < line.size() && line.compare(at, 2, "*/") != 0;) {
        const std::size_t end = valueEnd(line, at);
        values.push_back(line.substr(at, end - at));
        at = end + 1;
      }
      stack.values = values;
    }
    stacks.push_back(stack);
  }
  return stacks;
}

Call parsed(const std::string &line) {
  Call call;
  call.depth = line.find_first_not_of(' ') / 2;
  const std::size_t open = line.find('(');
  const std::size_t argumentEnd = line.find_first_of(",)", open);
  if (open != std::string::npos && argumentEnd != std::string::npos)
    call.state = line.substr(open + 1, argumentEnd - open - 1);
  call.mark = markOf(line);
  call.returned =
      line.find(" raises an error, does not return") == std::string::npos &&
      line.find(" did not return: ") == std::string::npos;
  call.stacks = stacksFrom(line, open == std::string::npos ? 0 : open);
  for (Stack &stack : call.stacks)
    if (stack.of.empty())
      stack.of = call.state;
  return call;
}

// Whether `after` begins with the `kept` values at the bottom of `before`.
bool keepsBottom(const std::vector<std::string> &before,
                 const std::vector<std::string> &after, std::size_t kept) {
  return after.size() >= kept &&
         std::equal(before.begin(),
                    before.begin() + static_cast<std::ptrdiff_t>(kept),
                    after.begin());
}

} // namespace

std::string markOf(const std::string &line) {
  std::smatch found;
  return std::regex_search(line, found, markPattern()) ? found[1].str() : "";
}

std::string withoutMark(const std::string &line) {
  std::smatch found;
  if (!std::regex_search(line, found, markPattern()))
    return line;
  return found.prefix().str() + found.suffix().str();
}

// Which frame a line's stack belongs to is not in the trace, so a stack
// "before" is the stack after the line before at the same depth and of the
// same state, while no line of a call around them came between. At depth 0
// that is the program's own frame. Deeper, two C functions that Lua calls
// one after the other have frames at the same depth: there the line before
// is taken for the same frame only when the call left the values below
// those it pops as they were, and any other line is the first of a frame.
std::vector<std::string>
contradictedMarks(const std::vector<std::string> &trace) {
  std::vector<std::string> contradictions;
  using Frame = std::pair<std::size_t, std::string>; // depth, state
  std::map<Frame, std::pair<std::vector<std::string>, std::string>> last;
  for (const std::string &line : trace) {
    const Call call = parsed(line);
    last.erase(last.lower_bound({call.depth + 1, ""}), last.end());
    const Frame frame{call.depth, call.state};
    const auto before = last.find(frame);
    const std::optional<FixedMark> mark = fixedMark(call.mark);
    if (call.returned && before != last.end() && mark && !call.stacks.empty() &&
        call.stacks.front().values) {
      const std::vector<std::string> &was = before->second.first;
      const std::vector<std::string> &is = *call.stacks.front().values;
      const bool sameFrame =
          call.depth == 0 || (was.size() >= mark->popped &&
                              keepsBottom(was, is, was.size() - mark->popped));
      if (sameFrame && is.size() + mark->popped != was.size() + mark->pushed)
        contradictions.push_back(
            "the stack of \"" + line + "\" contradicts the mark " + call.mark +
            ": " + std::to_string(was.size()) + " values before it (\"" +
            before->second.second + "\"), " + std::to_string(is.size()) +
            " after");
    }
    // The next lines start from the stacks that this one shows; a call
    // that did not return, or a stack not shown whole, leaves its frame
    // not known.
    last.erase(frame);
    for (const Stack &stack : call.stacks) {
      const Frame shown{call.depth, stack.of};
      if (call.returned && stack.values)
        last[shown] = {*stack.values, line};
      else
        last.erase(shown);
    }
  }
  return contradictions;
}
