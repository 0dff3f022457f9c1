-- What sizeprobe does, for the stock interpreter: runs the script, then
-- reads the two settings from the table of globals as the host does.
local getfenv = getfenv
assert(loadfile("C:/Dorvale/workspace/widthHeight.lua"))()
local globals = getfenv(0)
local width, height = globals.width, globals.height
