-- Background colour for tintprobe, each component a fraction of full
-- intensity. r prints as 152, not 153: 0.6 is stored as a double a little
-- below 0.6, and the exact product with 255 is truncated.
background = {r = 0.6, g = 0.8, b = 1}
