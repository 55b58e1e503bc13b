/* The floor for the administration program's process benchmark: a CGI program
 * that does nothing but write the bytes the real program answered with (a
 * response captured beforehand, named by QV_FLOOR_FILE), in 64 KiB pieces.
 * Without QV_FLOOR_FILE (a web server hands it no such variable) the response
 * is floor.out in the working directory. */
#include <stdlib.h>

#include "floor_copy.h"

int main(void) {
  const char* name = getenv("QV_FLOOR_FILE");
  if (!name) name = "floor.out";
  return floor_copy(name);
}
