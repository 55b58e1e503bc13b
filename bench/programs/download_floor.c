/* The floor of a download: a minimal CGI program that writes a header block
 * and then the file named by QV_FLOOR_FILE in 64 KiB reads and writes.
 *   QV_FLOOR_FILE=FILE QV_FLOOR_HEADER=HEADER_FILE download_floor
 * HEADER_FILE holds the bytes written before the file (the program's own
 * headers, captured), so that both sides write the very same bytes. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static int copy(const char* path) {
  static char buf[65536];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, buf + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
  close(fd);
  return n < 0;
}

int main(void) {
  const char* file = getenv("QV_FLOOR_FILE");
  const char* header = getenv("QV_FLOOR_HEADER");
  if (!file) return 2;
  if (header && copy(header)) return 1;
  return copy(file);
}
