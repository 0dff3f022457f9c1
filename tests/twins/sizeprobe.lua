-- sizeprobe's twin (see common.lua): runs the script at the path given as
-- its argument, then reads and prints width and height.
local host = dofile(arg[0]:match("^(.-)[^/]*$") .. "common.lua")
local fname = ...

host.runConfigFile(fname)
local globals = host.globals()
local width = host.get(globals, "width")
local height = host.get(globals, "height")
if tonumber(width) == nil then host.panic("'width' should be a number\n") end
if tonumber(height) == nil then host.panic("'height' should be a number\n") end
host.printf("width is %d\n\n", host.toint(width))
host.printf("height is %d", host.toint(height))
