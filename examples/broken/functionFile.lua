-- A typo: nmae is an unset global, so the concatenation fails inside
-- modifyData. callbridge says only that the call failed, not why.
local name = "world"
function modifyData(x, y, greeting)
  return x * y, greeting .. nmae
end
