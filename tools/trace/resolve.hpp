// What luahosts-trace makes of the lines that its auditor wrote once the
// program has ended: each site token (records.hpp) replaced by the site
// that the object's file tells of, and whether any line reported an error.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

class ObjectFile;

// The objects named by the tokens, each opened once.
class Sites {
public:
  Sites();
  Sites(const Sites &) = delete;
  Sites &operator=(const Sites &) = delete;
  ~Sites();

  // Where the call that returns to OFFSET (the virtual address in the
  // object's file) of the object at PATH was made: FILE:LINE from its
  // debug information, or from the file that it was taken out into, else
  // FUNCTION+0xOFF (OBJECT) from its symbols, else OBJECT+0xOFF;
  // 0xADDRESS for no object at all.
  std::string name(const std::string &path, std::uint64_t offset);

private:
  std::string resolve(const std::string &path, std::uint64_t offset);

  std::map<std::string, std::unique_ptr<ObjectFile>> objects_;
  // A site met once is met again in every run of a loop.
  std::map<std::pair<std::string, std::uint64_t>, std::string> names_;
};

// Copies the auditor's lines to OUT with each token replaced by its site;
// returns whether one of them reports an error (not a warning).
bool copyResolved(std::string_view lines, std::FILE *out, Sites &sites);
