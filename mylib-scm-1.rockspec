-- The sinemod module as the rock mylib: `luarocks make` in this directory
-- builds it with the project's own CMake build (the source is C++) and
-- installs mylib.so where the tree's Lua 5.1 looks for C modules.
rockspec_format = "3.0"
package = "mylib"
version = "scm-1"
source = {
  url = "git+file://.",
}
description = {
  summary = "A Lua 5.1 C module with one function, mylib.sin",
  detailed = [[
mylib.sin(x) is the sine of x in radians. A numeric string is converted;
any other value that is not a number counts as 0.
]],
}
dependencies = {
  "lua >= 5.1, < 5.2",
}
build = {
  type = "cmake",
  variables = {
    CMAKE_BUILD_TYPE = "Release",
    CMAKE_INSTALL_PREFIX = "$(PREFIX)",
    BUILD_TESTING = "OFF",
    LUAHOSTS_HOSTS = "OFF",
    -- The tree's lib directory of a rock is deployed to lib/lua/5.1.
    LUAHOSTS_MODULE_DIR = "lib",
  },
}
