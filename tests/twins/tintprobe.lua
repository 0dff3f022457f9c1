-- tintprobe's twin (see common.lua): runs the script at the path given as
-- its argument, then reads r, g and b from the table `background` and
-- prints them scaled by 255.
local host = dofile(arg[0]:match("^(.-)[^/]*$") .. "common.lua")
local fmod, type, tonumber = math.fmod, type, tonumber
local fname = ...

local MAX_COLOR = 255

-- The exact product of the component and 255, truncated toward zero, or
-- -2147483648 outside int. The double product may have been rounded up to
-- a whole number; Dekker's split of the component gives the rounding error
-- exactly, and an error toward zero makes the exact product one step less.
local function scaled(component)
  local rounded = component * MAX_COLOR
  -- Toward zero with math.fmod, exact, rather than math.floor and
  -- math.ceil: qemu's s390x lacks the instruction that LuaJIT takes for
  -- those there.
  local truncated = rounded - fmod(rounded, 1)
  if truncated == rounded then
    local split = component * 134217729 -- 2^27 + 1
    local high = split - (split - component)
    local low = component - high
    local roundingError = (high * MAX_COLOR - rounded) + low * MAX_COLOR
    if roundingError * rounded < 0 then
      truncated = truncated - (rounded > 0 and 1 or -1)
    end
  end
  if not (truncated >= -2147483648 and truncated <= 2147483647) then
    return -2147483648
  end
  return truncated
end

local function getcolorfield(background, key)
  local value = host.get(background, key)
  if tonumber(value) == nil then
    host.panic("invalid component in background color")
  end
  return scaled(tonumber(value))
end

host.runConfigFile(fname)
local background = host.get(host.globals(), "background")
if type(background) ~= "table" then
  host.panic("'background' is not a table\n")
end
local r = getcolorfield(background, "r")
local g = getcolorfield(background, "g")
local b = getcolorfield(background, "b")
host.printf("red is %d\n", r)
host.printf("green is %d\n", g)
host.printf("blue is %d", b)
