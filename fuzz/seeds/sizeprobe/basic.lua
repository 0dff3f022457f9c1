width = 200
height = 100
