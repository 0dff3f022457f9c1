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

// A line of the trace, as much of it as the check needs.
struct Call {
  std::size_t depth = 0; // the calls in progress around it
  std::string function;
  std::string state; // the first argument: whose stack the line shows
  std::string mark;
  bool returned = false; // not a raise or a call that something unwound
  std::optional<std::vector<std::string>> stack; // where it is shown whole
};

// The values of a stack comment's text, "v1 v2 ...": a string in single
// quotes may hold spaces and escaped quotes, and may be followed by the
// "..." that says it was cut; every other value is one word.
std::vector<std::string> stackValues(const std::string &text) {
  std::vector<std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = at;
    if (text[at] == '\'') {
      for (end = at + 1; end < text.size() && text[end] != '\''; ++end)
        if (text[end] == '\\')
          ++end;
      end = std::min(end + 1, text.size());
    }
    end = std::min(text.find(' ', end), text.size());
    values.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return values;
}

// The stack after the call, where the line shows all of it.
std::optional<std::vector<std::string>> shownStack(const std::string &line) {
  if (line.find("  /* stack empty */") != std::string::npos)
    return std::vector<std::string>{};
  static const std::string opening = "  /* stack: ";
  const std::size_t start = line.find(opening);
  if (start == std::string::npos)
    return std::nullopt;
  const std::size_t values = start + opening.size();
  const std::size_t end = line.find(" */", values);
  // A stack too deep to show whole begins with how many values lie below.
  if (end == std::string::npos || line.compare(values, 1, "(") == 0)
    return std::nullopt;
  return stackValues(line.substr(values, end - values));
}

Call parsed(const std::string &line) {
  Call call;
  call.depth = line.find_first_not_of(' ') / 2;
  const std::size_t name = call.depth * 2;
  const std::size_t open = line.find('(', name);
  call.function = line.substr(name, open - name);
  const std::size_t argumentEnd = line.find_first_of(",)", open);
  if (open != std::string::npos && argumentEnd != std::string::npos)
    call.state = line.substr(open + 1, argumentEnd - open - 1);
  call.mark = markOf(line);
  call.returned =
      line.find(" raises an error, does not return") == std::string::npos &&
      line.find(" did not return: ") == std::string::npos;
  call.stack = shownStack(line);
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
    const auto deeper = last.lower_bound({call.depth + 1, ""});
    last.erase(deeper, last.end());
    const Frame frame{call.depth, call.state};
    if (!call.returned || !call.stack) {
      last.erase(frame);
      continue;
    }
    const auto before = last.find(frame);
    const std::optional<FixedMark> mark = fixedMark(call.mark);
    if (before != last.end() && mark) {
      const std::vector<std::string> &was = before->second.first;
      const std::vector<std::string> &is = *call.stack;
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
    last[frame] = {*call.stack, line};
  }
  return contradictions;
}
