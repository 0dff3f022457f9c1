width = 1e300
height = -1e300
error({}, 2)
