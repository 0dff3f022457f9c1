setmetatable(_G, {__index = function(_, k)
  if k == "width" then return 7 end
  error("no " .. k)
end})
print("set up")
