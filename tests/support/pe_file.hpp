// What a Windows module file offers and what it needs, read from the file
// itself: a test program running under Wine has no tools of the build
// machine to ask. Plain C++, so that it reads the file on any platform.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Names exported or imported by ordinal only are written "#<n>".
struct PeLinks {
  std::set<std::string> exports;
  // By DLL, as the file spells the DLL's name.
  std::map<std::string, std::set<std::string>> imports;
};

// The DLL's name as Windows compares it: in any case, here lowercase.
std::string dllName(std::string name);

// The links of the PE32 or PE32+ file; throws std::runtime_error, naming the
// file, when it cannot be read or is not a well-formed PE file.
PeLinks peLinks(const std::filesystem::path &file);

// The names of the file's sections, in the order of its section table, long
// ones read from the COFF string table.
std::vector<std::string> peSections(const std::filesystem::path &file);

// The machine that the file's COFF header names (0x14c for x86, 0x8664 for
// x86-64).
std::uint16_t peMachine(const std::filesystem::path &file);
