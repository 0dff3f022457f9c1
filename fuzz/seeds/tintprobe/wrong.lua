background = io.stdout
