/* The floor for the administration program's process benchmark: a CGI program
 * that does nothing but write the bytes the real program answered with (a
 * response captured beforehand, named by QV_FLOOR_FILE), in 64 KiB pieces. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(void) {
  const char* name = getenv("QV_FLOOR_FILE");
  if (!name) return 2;
  int fd = open(name, O_RDONLY);
  if (fd < 0) return 1;
  static char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, buf + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
  close(fd);
  return n < 0 ? 1 : 0;
}
