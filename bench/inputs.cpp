#include "inputs.hpp"

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace {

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
constexpr const char *FAILURES[] = {
    "error(\"line \" .. count .. \" failed\")",
    "x = = 1",
};
constexpr int FAILURE_EVERY = 50;

// Writes the lines to the file `name` in the work directory, each `times`
// times in turn, creating or replacing it; returns its path.
std::string writeLines(const std::string &name,
                       const std::vector<std::string> &lines, int times = 1) {
  std::filesystem::create_directories(WORK_DIR);
  const std::string path = (std::filesystem::path(WORK_DIR) / name).string();
  const auto close = [](std::FILE *file) { std::fclose(file); };
  const std::unique_ptr<std::FILE, decltype(close)> file{
      std::fopen(path.c_str(), "wb"), close};
  bool written = file != nullptr;
  for (int i = 0; written && i < times; ++i)
    for (const std::string &line : lines)
      written = written && std::fwrite(line.data(), 1, line.size(),
                                       file.get()) == line.size();
  if (!written || std::fflush(file.get()) != 0)
    throw std::runtime_error("cannot write " + path);
  return path;
}

} // namespace

std::vector<std::string> statementLines(int count) {
  constexpr int statementCount = static_cast<int>(std::size(STATEMENTS));
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const bool fails = (i + 1) % FAILURE_EVERY == 0;
    const char *line = fails ? FAILURES[(i / FAILURE_EVERY) % 2]
                             : STATEMENTS[i % statementCount];
    lines.push_back(std::string(line) + "\n");
  }
  return lines;
}

std::string statementsFile(int count) {
  return writeLines("statements-" + std::to_string(count) + ".lua",
                    statementLines(count));
}

std::string assignmentLine(std::size_t length) {
  const std::string head = "s = \"";
  const std::string tail = "\"\n";
  if (length < head.size() + tail.size())
    throw std::invalid_argument("assignment line too short");
  return head + std::string(length - head.size() - tail.size(), 'x') + tail;
}

std::string assignmentsFile(const std::string &name, std::size_t length,
                            int count) {
  return writeLines(name, {assignmentLine(length)}, count);
}
