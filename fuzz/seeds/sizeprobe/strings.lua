#!/usr/bin/env lua
-- numeric strings and fractions
width = " 0x1E0 "
height = 2.5
return 1, 2
