background = {r = "0.2", g = 1e10, b = 0/0, [1] = -0.5}
background.b = -math.huge
