background = {r = 0.6, g = 0.8, b = 1}
