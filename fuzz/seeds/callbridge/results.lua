function modifyData(x, y, s)
  print(x, y, s)
  return 2.5, 7, "extra"
end
