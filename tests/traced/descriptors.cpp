// descriptors: as a daemon does, closes every descriptor from 3 up, then
// opens its data file and writes to it between calls of the C API; then
// reads it back and prints it.
//   descriptors FILE
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include <lua.hpp>

int main(int argc, char **argv) {
  if (argc != 2)
    return 2;
  lua_State *L = luaL_newstate();
  if (L == nullptr)
    return 1;
  lua_pushinteger(L, 1);
  close_range(3, ~0U, 0);
  const int data = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (data < 0)
    return 1;
  for (int i = 0; i < 3; i++) {
    lua_pushinteger(L, i);
    const char line[] = "a line of data\n";
    if (write(data, line, std::strlen(line)) < 0)
      return 1;
  }
  close(data);
  lua_close(L);
  std::FILE *back = std::fopen(argv[1], "r");
  if (back == nullptr)
    return 1;
  char text[256];
  while (std::fgets(text, sizeof text, back) != nullptr)
    std::fputs(text, stdout);
  std::fclose(back);
  return 0;
}
