-- callbridge's twin (see common.lua): runs the script at the path given as
-- its argument, calls its modifyData(5, 6, "Hello to ") and prints the two
-- results.
local host = dofile(arg[0]:match("^(.-)[^/]*$") .. "common.lua")
local pcall = pcall
local fname = ...

host.runConfigFile(fname)
local modifyData = host.get(host.globals(), "modifyData")
local ok, number, text = pcall(modifyData, 5, 6, "Hello to ")
if not ok then host.panic("error in function ") end
host.printf("the number is %d\n", host.toint(number))
host.printf("the string is %s\n", host.text(text))
host.printf("number is %d\n", host.toint(number))
host.printf("The String is %s\n", host.text(text))
