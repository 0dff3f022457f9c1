// How the tests and the benchmarks hand a program its environment and its
// arguments, the same for both.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

// Variables to set, as name and value.
using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Ours, less LUA_INIT, LUA_PATH, LUA_CPATH and the variables in `set`, then
// those in `set`: a program sees the Lua variables only where a run sets
// them.
inline std::vector<std::string> childEnvironment(const EnvVars &set) {
  const auto replaced = [&set](const std::string &var) {
    const std::string name = var.substr(0, var.find('='));
    if (name == "LUA_INIT" || name == "LUA_PATH" || name == "LUA_CPATH")
      return true;
    for (const auto &[setName, value] : set)
      if (name == setName)
        return true;
    return false;
  };
  std::vector<std::string> vars;
  for (char **var = environ; *var != nullptr; ++var)
    if (!replaced(*var))
      vars.emplace_back(*var);
  for (const auto &[name, value] : set)
    vars.push_back(name + "=" + value);
  return vars;
}

// The strings as the null-terminated array that exec and spawn take.
inline std::vector<char *> pointersTo(const std::vector<std::string> &strings) {
  std::vector<char *> pointers;
  for (const std::string &s : strings)
    pointers.push_back(const_cast<char *>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}
