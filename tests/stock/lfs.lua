-- LuaFileSystem's functions on a directory of its own that it makes in the
-- working directory, and their errors: what they print must not change
-- when the interpreter's calls of the C API are checked. Only what does
-- not change from one run to the next is shown (no times, inodes or
-- absolute paths).
local lfs = require 'lfs'

local function show(...)
  local shown = {}
  for i = 1, select('#', ...) do
    shown[i] = tostring((select(i, ...)))
  end
  print(table.concat(shown, '\t'))
end

local function listing(path)
  local names = {}
  for name in lfs.dir(path) do
    names[#names + 1] = name
  end
  table.sort(names)
  return table.concat(names, ' ')
end

local function write(path, text)
  local file = assert(io.open(path, 'wb'))
  file:write(text)
  file:close()
end

local dir = 'made'
show('mkdir', lfs.mkdir(dir))
show('mkdir again', lfs.mkdir(dir))
show('mode', lfs.attributes(dir, 'mode'), lfs.attributes(dir).mode)
show('nlink', lfs.attributes(dir, 'nlink'))
show('listing', listing(dir))
write(dir .. '/file', 'twelve bytes')
show('mkdir', lfs.mkdir(dir .. '/sub'))
show('listing', listing(dir))
local attributes = lfs.attributes(dir .. '/file')
show('file', attributes.mode, attributes.size, attributes.nlink,
     type(attributes.modification), type(attributes.permissions))
show('size', lfs.attributes(dir .. '/file', 'size'))
show('no such attribute', pcall(lfs.attributes, dir .. '/file', 'colour'))
show('missing', lfs.attributes(dir .. '/missing'))
show('missing mode', lfs.attributes(dir .. '/missing', 'mode'))
show('touch', lfs.touch(dir .. '/file', 1000000000, 1200000000))
show('times', lfs.attributes(dir .. '/file', 'access'),
     lfs.attributes(dir .. '/file', 'modification'))
show('touch missing', lfs.touch(dir .. '/missing/file'))
show('link', lfs.link('file', dir .. '/link', true))
show('symlink', lfs.symlinkattributes(dir .. '/link', 'mode'),
     lfs.attributes(dir .. '/link', 'mode'))
show('hard link', lfs.link(dir .. '/file', dir .. '/hard'))
show('nlink', lfs.attributes(dir .. '/file', 'nlink'))

-- The directory's iterator, by hand, then closed.
local iterate, state = lfs.dir(dir)
local first = iterate(state)
show('first', type(first))
state:close()
show('closed', pcall(iterate, state))
show('dir missing', pcall(lfs.dir, dir .. '/missing'))
show('dir of a file', pcall(lfs.dir, dir .. '/file'))

-- Into the directory and back: the name of where it is, not its path.
local home = lfs.currentdir()
show('chdir', lfs.chdir(dir))
show('here', (lfs.currentdir():match('[^/]*$')))
show('chdir missing', lfs.chdir('missing'))
show('chdir back', lfs.chdir(home))

-- A lock on the file, and the lock file of a directory.
local file = assert(io.open(dir .. '/file', 'r+'))
show('lock', lfs.lock(file, 'w'))
show('unlock', lfs.unlock(file))
show('bad mode', pcall(lfs.lock, file, 'x'))
file:close()
show('closed file', pcall(lfs.lock, file, 'w'))
local lock = lfs.lock_dir(dir)
show('lock_dir', type(lock))
show('lock_dir again', lfs.lock_dir(dir))
if lock then
  lock:free()
end
show('setmode', pcall(lfs.setmode, io.stdout, 'binary'))

-- Removing: what is not empty, what is not there, then all of it.
show('rmdir not empty', lfs.rmdir(dir))
show('rmdir missing', lfs.rmdir(dir .. '/missing'))
for _, name in ipairs({'file', 'link', 'hard'}) do
  show('remove', name, os.remove(dir .. '/' .. name))
end
show('rmdir', lfs.rmdir(dir .. '/sub'))
show('listing', listing(dir))
show('rmdir', lfs.rmdir(dir))
show('gone', lfs.attributes(dir, 'mode'))
show('no name', pcall(lfs.mkdir))
show('not a string', pcall(lfs.attributes, {}))
show('version', type(lfs._VERSION))

-- The directory read on a coroutine's own thread, an entry at each resume.
lfs.mkdir(dir)
write(dir .. '/one', '1')
local reader = coroutine.wrap(function()
  for name in lfs.dir(dir) do
    coroutine.yield(name)
  end
end)
local names = {}
for name in reader do
  names[#names + 1] = name
end
table.sort(names)
show('on a thread', table.concat(names, ' '))
os.remove(dir .. '/one')
show('rmdir', lfs.rmdir(dir))
