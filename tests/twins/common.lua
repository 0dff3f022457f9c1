-- What the hosts share, for their twins. A twin is its host written in Lua
-- for the stock interpreter: it does the same Lua work in the same order
-- and writes what the host writes. The fuzzing runs a twin to tell a fault
-- of a host from one of the script or of the library, and the tests check
-- that each twin still agrees with its host. The library functions are
-- kept in locals before any script runs, out of its reach.
local stdout, stderr = io.stdout, io.stderr
local write, exit = stdout.write, os.exit
local floor, ceil, huge = math.floor, math.ceil, math.huge
local format, match = string.format, string.match
local type, tonumber, pcall, loadfile, getfenv =
  type, tonumber, pcall, loadfile, getfenv

-- The hosts give their scripts no arguments.
arg = nil

local host = {}

-- The value's text as lua_tolstring gives it and printf's %s prints it:
-- cut at a zero byte, "(null)" for a value that has none.
function host.text(value)
  local kind = type(value)
  if kind == "number" then return format("%.14g", value) end
  if kind ~= "string" then return "(null)" end
  return match(value, "^%Z*")
end

function host.printf(fmt, ...)
  write(stdout, format(fmt, ...))
end

-- An error outside any protected call: the panic line, and the library
-- ends the process with status 1.
function host.panic(message)
  write(stderr, "PANIC: unprotected error in call to Lua API (", message, ")\n")
  exit(1)
end

function host.runConfigFile(fname)
  local chunk, message = loadfile(fname)
  local ok = chunk ~= nil
  if ok then ok, message = pcall(chunk) end
  if not ok then host.panic("cannot run config file: " .. host.text(message)) end
end

local function index(t, key) return t[key] end

-- t[key] as the host's lua_getfield or lua_gettable does it, metamethods
-- included; an error there ends the run. (In the host no Lua function is
-- running then, so an error that the library raises itself, such as
-- indexing a number, carries no position; here it carries this file's.)
function host.get(t, key)
  local ok, value = pcall(index, t, key)
  if not ok then host.panic(host.text(value)) end
  return value
end

-- The table of globals that the host's LUA_GLOBALSINDEX names.
function host.globals()
  return getfenv(0)
end

-- lua_tointeger stored in an int, 0 for a value that is no number: the
-- library converts by truncation (it does on amd64), the int keeps the low
-- 32 bits, and what no integer holds comes out as 0.
function host.toint(value)
  local n = tonumber(value)
  if n == nil or n ~= n or n >= 2 ^ 63 or n < -2 ^ 63 then return 0 end
  n = n >= 0 and floor(n) or ceil(n)
  n = n % 2 ^ 32
  return n >= 2 ^ 31 and n - 2 ^ 32 or n
end

return host
