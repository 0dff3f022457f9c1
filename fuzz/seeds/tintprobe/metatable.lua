background = setmetatable({r = 1.5, g = -0.5}, {__index = function(t, k)
  if k == "b" then return 2 end
  error("no component " .. k)
end})
