-- What linerun does, for the stock interpreter: each line of standard
-- input, cut at a zero byte, compiled as a chunk of its own and run, all in
-- one state. Lines are read a character at a time so that a chunk that
-- reads standard input gets the same lines as in linerun.
-- The library functions are kept in locals, out of the chunks' reach.
local stdin, read = io.stdin, io.stdin.read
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
  local chunk = loadstring(match(line, "^%Z*"))
  if chunk then pcall(chunk) end
end
