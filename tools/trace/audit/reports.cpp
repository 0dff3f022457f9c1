#include "reports.hpp"

#include <iterator>
#include <mutex>
#include <new>

#include "../records.hpp"
#include "memory.hpp"
#include "output.hpp"
#include "show.hpp"
#include "sites.hpp"

namespace {

enum class Severity { Error, Warning };

struct CheckInfo {
  const char *name;
  Severity severity;
};

constexpr CheckInfo CHECKS[] = {
#define CHECK(id, name, severity) {name, Severity::severity},
#include "../checks.def"
#undef CHECK
};

static_assert(std::size(CHECKS) == static_cast<std::size_t>(Check::Count));

// A (site, check) that was reported, and how many times it was found.
struct Reported {
  std::uintptr_t site;
  Check check;
  std::uint64_t times;
};

// The (site, check) pairs that are counted, at most: past them, each
// report is written, none counted.
constexpr std::size_t MOST_REPORTED = 4096;

Mutex reportsLock; // a report's lines together, and the table
Reported *reported = nullptr;
std::size_t reportedCount = 0;

// The record of the pair, made if it is new; null when the table is full
// or has no memory. Called with the lock held.
Reported *recordOf(std::uintptr_t site, Check check, bool &isNew) {
  isNew = false;
  for (std::size_t i = 0; i < reportedCount; i++)
    if (reported[i].site == site && reported[i].check == check)
      return &reported[i];
  isNew = true;
  if (reported == nullptr)
    reported =
        static_cast<Reported *>(mapPages(MOST_REPORTED * sizeof(Reported)));
  if (reported == nullptr || reportedCount == MOST_REPORTED)
    return nullptr;
  reported[reportedCount] = {site, check, 0};
  return &reported[reportedCount++];
}

const CheckInfo &infoOf(Check check) {
  return CHECKS[static_cast<std::size_t>(check)];
}

void writeFirstLine(Text &line, Check check, std::uintptr_t site,
                    const Text &message) {
  beginLine(line);
  line.literal(REPORT_PREFIX);
  writeSite(line, site);
  if (infoOf(check).severity == Severity::Error)
    line.literal(REPORT_ERROR);
  else
    line.literal(REPORT_WARNING);
  line.bytes(message.data(), message.size());
  line.literal(" [");
  line.text(infoOf(check).name);
  line.put(']');
  endLine(line);
}

// Whether the pair is to be written: the first time it is found. Called
// with the lock held.
bool firstTime(Check check, std::uintptr_t site) {
  bool isNew = false;
  Reported *record = recordOf(site, check, isNew);
  if (record != nullptr)
    record->times++;
  return isNew;
}

} // namespace

void report(Check check, std::uintptr_t site, const Entry &called,
            const Value *values, lua_State *L, const Text &message,
            const char *const *names) {
  std::lock_guard<Mutex> hold(reportsLock);
  if (!firstTime(check, site))
    return;
  Text line;
  writeFirstLine(line, check, site, message);
  beginLine(line);
  line.literal(REPORT_DETAIL);
  writeCall(line, called, values, names);
  if (L != nullptr)
    writeStack(line, L);
  endLine(line);
}

void reportWith(Check check, std::uintptr_t site, const Text &message,
                const Text &details) {
  std::lock_guard<Mutex> hold(reportsLock);
  if (!firstTime(check, site))
    return;
  Text line;
  writeFirstLine(line, check, site, message);
  const char *at = details.data();
  const char *end = at + details.size();
  while (at < end) {
    const char *newline = at;
    while (newline < end && *newline != '\n')
      newline++;
    beginLine(line);
    line.literal(REPORT_DETAIL);
    line.bytes(at, static_cast<std::size_t>(newline - at));
    endLine(line);
    at = newline + 1;
  }
}

void writeReportCounts() {
  std::lock_guard<Mutex> hold(reportsLock);
  Text line;
  for (std::size_t i = 0; i < reportedCount; i++) {
    if (reported[i].times < 2)
      continue;
    beginLine(line);
    line.literal(REPORT_PREFIX);
    writeSite(line, reported[i].site);
    line.literal(": [");
    line.text(infoOf(reported[i].check).name);
    line.literal("] ");
    line.unsignedInteger(reported[i].times);
    line.literal(" times in all");
    endLine(line);
  }
}

void reportsForked() {
  new (&reportsLock) Mutex; // a thread that held it stayed behind
  reportedCount = 0;
}
