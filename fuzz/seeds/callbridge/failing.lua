modifyData = setmetatable({}, {__call = function(self, x) error(x) end})
