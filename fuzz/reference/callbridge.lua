-- What callbridge does, for the stock interpreter: runs the script, then
-- calls its modifyData as the host does.
local getfenv = getfenv
assert(loadfile("C:/Dorvale/workspace/functionFile.lua"))()
getfenv(0).modifyData(5, 6, "Hello to ")
