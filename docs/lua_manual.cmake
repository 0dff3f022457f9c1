# Where the Lua 5.1 manual is: where Debian's lua5.1-doc installs it, which
# the pages link, and on the web, where the Windows zip's pages lead
# instead, since Windows has no copy of it.
set(debian_lua_manual "file:///usr/share/doc/lua5.1-doc/doc/manual.html")
set(web_lua_manual "https://www.lua.org/manual/5.1/manual.html")
# The same file as a path of the build machine, from which the tracer
# takes the mark of each function of the C API (tools/trace/audit).
string(REGEX REPLACE "^file://" "" lua_manual_file "${debian_lua_manual}")
