/* The floor of a download: a minimal CGI program that writes a header block
 * and then the file named by QV_FLOOR_FILE in 64 KiB reads and writes.
 *   QV_FLOOR_FILE=FILE QV_FLOOR_HEADER=HEADER_FILE download_floor
 * HEADER_FILE holds the bytes written before the file (the program's own
 * headers, captured), so that both sides write the very same bytes. */
#include <stdlib.h>

#include "floor_copy.h"

int main(void) {
  const char* file = getenv("QV_FLOOR_FILE");
  const char* header = getenv("QV_FLOOR_HEADER");
  if (!file) return 2;
  if (header && floor_copy(header)) return 1;
  return floor_copy(file);
}
