-- callbridge calls modifyData(5, 6, "Hello to ") and prints both results.
function modifyData(x, y, greeting)
  return x * y, greeting .. "world"
end
