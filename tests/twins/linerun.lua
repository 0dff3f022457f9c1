-- linerun's twin (see common.lua): each line of standard input, newline
-- included and cut at a zero byte, is compiled by loadstring, which names
-- the chunk by its text as linerun does, and run by pcall, all in one
-- state; the error of a line that fails goes to standard error. Lines are
-- read a character at a time so that a chunk that reads standard input
-- gets the same input as in linerun.
local host = dofile(arg[0]:match("^(.-)[^/]*$") .. "common.lua")
local stdin, stderr = io.stdin, io.stderr
local read, write = stdin.read, stderr.write
local concat, match, loadstring, pcall =
  table.concat, string.match, loadstring, pcall

local function nextLine()
  local chars = {}
  repeat
    local c = read(stdin, 1)
    chars[#chars + 1] = c
  until c == nil or c == "\n"
  if #chars > 0 then return concat(chars) end
end

for line in nextLine do
  local chunk, message = loadstring(match(line, "^%Z*"))
  local ok = chunk ~= nil
  if ok then ok, message = pcall(chunk) end
  if not ok then write(stderr, host.text(message), "\n") end
end
