-- tintprobe reads the fields r, g and b only; with the names spelt out,
-- r is missing and the colour is refused.
background = {red = 0.6, green = 0.8, blue = 1}
