modifyData = function(...) return select("#", ...) end
