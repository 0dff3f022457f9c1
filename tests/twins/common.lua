-- What the hosts share, for their twins. A twin is its host written in Lua
-- for the stock interpreter: it does the same Lua work in the same order
-- and writes what the host writes. The fuzzing runs a twin to tell a fault
-- of a host from one of the script or of the library, and the tests check
-- that each twin still agrees with its host. The library functions are
-- kept in locals before any script runs, out of its reach.
local stdout, stderr = io.stdout, io.stderr
local write, exit = stdout.write, os.exit
local format, match, gmatch, byte =
  string.format, string.match, string.gmatch, string.byte
local fmod = math.fmod
local concat = table.concat
local type, tonumber, pcall, loadfile, getfenv =
  type, tonumber, pcall, loadfile, getfenv
-- LuaJIT converts with a cast to a 64-bit integer where a pointer has 64
-- bits, and to an int elsewhere.
local castsTo64Bits = jit ~= nil and require("ffi").abi("64bit")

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

-- The int that keeps the low 32 bits of the integer written in decimal.
-- (With math.fmod, not %: qemu's s390x lacks the instruction that LuaJIT's
-- % takes there.)
local function low32(decimal)
  local sign, digits = match(decimal, "^(%-?)(%d+)$")
  local bits = 0
  for digit in gmatch(digits, "%d") do
    bits = fmod(bits * 10 + byte(digit) - byte("0"), 2 ^ 32)
  end
  if sign == "-" and bits ~= 0 then bits = 2 ^ 32 - bits end
  return bits >= 2 ^ 31 and bits - 2 ^ 32 or bits
end

-- lua_tointeger stored in an int, 0 for a value that is no number. How the
-- library converts a fraction, and a number that no int holds, depends on
-- the CPU, so it is asked of the library: Lua 5.1's own int arguments, and
-- LuaJIT's where it converts to an int, are converted as lua_tointeger
-- converts, and table.concat names the index that it could not find. Where
-- LuaJIT casts to 64 bits instead, string.format's %d makes the same cast,
-- and the int keeps its low 32 bits.
function host.toint(value)
  local n = tonumber(value)
  if n == nil then return 0 end
  if castsTo64Bits then return low32(format("%d", n)) end
  local _, message = pcall(concat, {}, "", n, n)
  return tonumber(match(message, "index (%-?%d+)"))
end

return host
