/*
 * Generates Lua source lines and writes them to files that the benchmarks feed to interpreters.
 * Lines come from fixed tables, picked by index, or are padded to an exact byte length, and each
 * carries its own newline. The functions that return a path all end in one writer, which replaces
 * the file and throws if any write fails, so a returned path names a fully written input.
 */
#include "inputs.hpp"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

// Order matters: later statements use globals that earlier ones set, such as add for z and z for
// u.
constexpr const char *STATEMENTS[] = {
    "x = 1",
    "y = x + 2",
    "name = \"item\" .. y",
    "t = {x, y, name}",
    "n = math.max(x, y, #name)",
    "s = string.format(\"%d:%s\", n, name)",
    "count = (count or 0) + 1",
    "function add(a, b) return a + b end",
    "z = add(x, y) * 2",
    "u = tostring(z):upper()",
};
// The first compiles but raises an error when run, and needs count, which the seventh statement
// has set by then; the second fails to compile.
constexpr const char *FAILURES[] = {
    "error(\"line \" .. count .. \" failed\")",
    "x = = 1",
};
constexpr int FAILURE_EVERY = 50;

// Each takes a few milliseconds, enough for LuaJIT to compile its loops.
// No line relies on an order that the two runtimes may not share, such as
// that of pairs(), nor on math.random, which they implement apart. The
// generator keeps its numbers below 2^53, where doubles are exact.
constexpr const char *COMPUTE[] = {
    "local s = 0 for i = 1, 300000 do s = s + i % 7 * 3 - i % 5 end "
    "print('sum', s)",
    "local x, n = 1, 0 for i = 1, 200000 do x = x * 16807 % 2147483647 "
    "if x % 3 == 0 then n = n + 1 end end print('lcg', x, n)",
    "local a, b = 0, 1 for i = 1, 100000 do a, b = b, (a + b) % 1000000007 "
    "end print('fib', a)",
    "local s = 0 for i = 1, 100000 do s = s + math.sqrt(i) * 0.5 + "
    "math.floor(i / 3) end print('math', string.format('%.6f', s))",
    "local t = {} for i = 1, 50000 do t[i] = i * i % 1000 end local s = 0 "
    "for i = 1, #t do s = s + t[i] end print('table', #t, s)",
    "local t = {} for i = 1, 20000 do t[#t + 1] = i * 7919 % 10007 end "
    "table.sort(t) print('sort', t[1], t[100], t[#t])",
    "local p = {} for i = 1, 30000 do p[i] = {x = i, y = i * 2} end "
    "local s = 0 for i = 1, #p do s = s + p[i].x * p[i].y end "
    "print('records', s)",
    "local parts = {} for i = 1, 20000 do parts[i] = "
    "string.format('%d:%x', i, i * 3) end local s = table.concat(parts, ',') "
    "print('concat', #s, s:sub(1, 24))",
    "local s = string.rep('abc ', 20000) local n = 0 for w in "
    "s:gmatch('%a+') do n = n + #w end "
    "print('gmatch', n, (s:gsub('b', 'B')):sub(1, 12))",
    "local h, s = 0, string.rep('the quick brown fox ', 2000) for i = 1, #s "
    "do h = (h * 31 + s:byte(i)) % 1000003 end print('hash', h)",
};

// Writes the lines to the file `name` in the work directory, each `times`
// times in turn, creating or replacing it; returns its path.
std::string writeLines(const std::string &name,
                       const std::vector<std::string> &lines, int times = 1) {
  std::filesystem::create_directories(WORK_DIR);
  const std::string path = (std::filesystem::path(WORK_DIR) / name).string();
  const auto close = [](std::FILE *file) { std::fclose(file); };
  // If fopen fails the pointer is null and the deleter is not run, so fclose never receives null.
  const std::unique_ptr<std::FILE, decltype(close)> file{
      std::fopen(path.c_str(), "wb"), close};
  bool written = file != nullptr;
  // The first short write clears the flag, which stops further writes and both loops.
  for (int i = 0; written && i < times; ++i)
    for (const std::string &line : lines)
      written = written && std::fwrite(line.data(), 1, line.size(),
                                       file.get()) == line.size();
  // Flushing brings out errors on bytes still buffered, such as a full disk, because the result of
  // fclose is ignored. The flag is tested first, so a null file never reaches fflush, where it
  // would mean all streams.
  if (!written || std::fflush(file.get()) != 0)
    throw std::runtime_error("cannot write " + path);
  return path;
}

// The first `count` lines of the throughput input, newline included.
std::vector<std::string> statementLines(int count) {
  constexpr int statementCount = static_cast<int>(std::size(STATEMENTS));
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // With i = 49 the 50th line is FAILURES[0], with i = 99 the 100th is FAILURES[1], then they
    // alternate. As 50 is a multiple of the ten statements, a failure always takes the place of
    // the last one, which sets u and which no other statement reads.
    const bool fails = (i + 1) % FAILURE_EVERY == 0;
    const char *line = fails ? FAILURES[(i / FAILURE_EVERY) % 2]
                             : STATEMENTS[i % statementCount];
    lines.push_back(std::string(line) + "\n");
  }
  return lines;
}

} // namespace

std::string statementsFile(int count) {
  // The count in the name keeps inputs of different sizes from overwriting each other.
  return writeLines("statements-" + std::to_string(count) + ".lua",
                    statementLines(count));
}

std::vector<std::string> computeLines() {
  std::vector<std::string> lines;
  for (const char *line : COMPUTE)
    lines.push_back(std::string(line) + "\n");
  return lines;
}

std::string computeFile(const std::string &name, int passes,
                        const std::string &head) {
  std::vector<std::string> lines;
  if (!head.empty())
    lines.push_back(head + "\n");
  // The passes are laid out here rather than through the writer's repeat count, which would repeat
  // the head as well.
  const std::vector<std::string> pass = computeLines();
  for (int i = 0; i < passes; ++i)
    lines.insert(lines.end(), pass.begin(), pass.end());
  return writeLines(name, lines);
}

std::string assignmentLine(std::size_t length) {
  const std::string head = "s = \"";
  const std::string tail = "\"\n";
  // The frame takes 5 + 2 = 7 bytes, the shortest length allowed; below that the unsigned
  // subtraction would wrap to a huge size. A length of 64 gives 57 x's.
  if (length < head.size() + tail.size())
    throw std::invalid_argument("assignment line too short");
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string assignmentsFile(const std::string &name, std::size_t length,
                            int count) {
  // Only one copy of the line is held in memory, however large the count, since the writer repeats
  // it.
  return writeLines(name, {assignmentLine(length)}, count);
}
