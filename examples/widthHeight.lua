-- Window size for sizeprobe.
width = 200
height = 100
