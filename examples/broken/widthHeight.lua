-- Only the width is set; sizeprobe refuses the missing height.
width = 200
