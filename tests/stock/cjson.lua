-- lua-cjson's functions on every kind of value, and their errors: what
-- they print must not change when the interpreter's calls of the C API
-- are checked. Only tables of one key are encoded whole, whose text does
-- not depend on the order of a traversal.
local cjson = require 'cjson'

local function show(...)
  local shown = {}
  for i = 1, select('#', ...) do
    shown[i] = tostring((select(i, ...)))
  end
  print(table.concat(shown, '\t'))
end

local function encoding(value)
  show('encode', pcall(cjson.encode, value))
end

local function decoding(text, label)
  local ok, value = pcall(cjson.decode, text)
  text = label or text
  if ok and type(value) == 'table' then
    -- Back to text, keys sorted, to show what the table holds.
    local keys = {}
    for key in pairs(value) do
      keys[#keys + 1] = tostring(key)
    end
    table.sort(keys)
    show('decode', text, 'table', #value, table.concat(keys, ','))
  else
    show('decode', text, ok, value)
  end
end

-- Every kind that encodes, and those that do not.
for _, value in ipairs({true, false, 0, -1, 3.5, 1e300, -2^53, 'text',
                        'quote " back \\ slash / tab \t nl \n nul \0 end',
                        '\1\31\127\200', ''}) do
  encoding(value)
end
encoding(nil)
encoding(cjson.null)
encoding({})
encoding({1, 'two', {3}, {four = 4}, cjson.null, false})
encoding({key = {nested = {deeper = 'value'}}})
encoding({[1] = 'a', [2] = 'b', [4] = 'd'})
encoding({[100] = 'z'})
encoding({[1.5] = 'x'})
encoding(math.huge)
encoding(-math.huge)
encoding(0 / 0)
encoding(print)
encoding(coroutine.create(function() end))
encoding({f = print})
local loop = {}
loop[1] = loop
encoding(loop)

-- Every kind that decodes, and text that does not.
for _, text in ipairs({'null', 'true', 'false', '0', '-12.5e2', '1E400',
                       '"text"', '"\\u00e9\\n\\t\\"\\\\\\/"', '"\\ud834\\udd1e"',
                       '[]', '{}', '[1, "two", [3], {"four": 4}, null]',
                       '{"a": 1, "b": [true, false], "c": {"d": null}}',
                       '  [ 1 , 2 ]  ', '', '[', '{"a" 1}', '[1,]', 'nul',
                       '"open', '"\\x"', '[1] 2', '{1: 2}', '"\\ud834"'}) do
  decoding(text)
end
decoding(string.rep('[', 2000) .. string.rep(']', 2000), '2000 deep')
show('null', cjson.decode('null') == cjson.null, cjson.decode('[null]')[1] == cjson.null)
show('decode', pcall(cjson.decode))
show('decode', pcall(cjson.decode, {}))
show('encode', pcall(cjson.encode))
show('encode', pcall(cjson.encode, 1, 2))

-- The settings, and an encoder of its own.
show('sparse', cjson.encode_sparse_array(true))
encoding({[100] = 'z'})
show('depth', cjson.encode_max_depth(3))
encoding({{{'three'}}})
encoding({{{{'four'}}}})
show('decode depth', cjson.decode_max_depth(2))
decoding('[[1]]')
decoding('[[[1]]]')
show('invalid numbers', cjson.encode_invalid_numbers(true))
encoding(math.huge)
show('precision', cjson.encode_number_precision(3))
encoding(math.pi)
show('precision', pcall(cjson.encode_number_precision, 0))
show('keep buffer', cjson.encode_keep_buffer(false))
encoding({'kept'})
local other = cjson.new()
show('other', other.encode({1.25}), other.decode('[2]')[1], other == cjson)
show('version', type(cjson._VERSION), cjson._NAME)

-- Called on a coroutine's own thread, from a metamethod and from a
-- callback of the string library, and on large and deep values: the
-- module's calls made on other threads, deeper in the C stack, and with
-- many values on the stack; by an encoder of the default settings.
cjson = cjson.new()
local producer = coroutine.wrap(function()
  coroutine.yield(cjson.encode(cjson.decode('[1, [2, 3]]')))
  local inner = coroutine.wrap(function()
    coroutine.yield(cjson.encode({inner = true}))
    error('inner failed')
  end)
  coroutine.yield(inner())
  show('inner', pcall(inner))
  show('on the thread', pcall(cjson.decode, '['))
  return 'done'
end)
repeat
  local produced = producer()
  show('produced', produced)
until produced == 'done'
local encodedKey = setmetatable({}, {__index = function(_, key)
  return cjson.encode({key})
end})
show('metamethod', encodedKey.name, encodedKey[2])
show('callback', string.gsub('a b', '%a', cjson.encode))
local big = {}
for i = 1, 5000 do
  big[i] = {i, tostring(i), {n = i}}
end
local text = cjson.encode(big)
show('big', #text, #cjson.decode(text), select('#', unpack(cjson.decode(text))))
local deep = {}
local at = deep
for _ = 1, 900 do
  at[1] = {}
  at = at[1]
end
show('deep', #cjson.encode(deep), #cjson.decode(cjson.encode(deep)))
