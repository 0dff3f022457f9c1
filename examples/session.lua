-- A session for linerun: every line runs on its own, all in one state.
radius = 2
print("area", math.pi * radius ^ 2)
local scale = 10
print("scale", scale)
print("half" .. )
require "mylib"
print("sin(pi/6)", mylib.sin(math.pi / 6))
print("sin('0')", mylib.sin("0"))
