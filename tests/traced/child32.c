/* child32: a 32-bit program, which a traced 64-bit one runs. */
#include <stdio.h>

int main(void) {
  puts("a 32-bit program");
  return 3;
}
