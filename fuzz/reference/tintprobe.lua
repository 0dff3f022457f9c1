-- What tintprobe does, for the stock interpreter: runs the script, then
-- reads r, g and b from the table `background`, stopping at the first
-- that is not a number.
local assert, getfenv, type, tonumber = assert, getfenv, type, tonumber
assert(loadfile("C:/Dorvale/workspace/configTable.lua"))()
local background = getfenv(0).background
assert(type(background) == "table")
assert(tonumber(background.r))
assert(tonumber(background.g))
assert(tonumber(background.b))
