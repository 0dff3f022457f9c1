function modifyData(x, y, greeting)
  return x * y, greeting .. "world"
end
