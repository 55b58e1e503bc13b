/* What every C floor of the whole-process benchmarks does: copy a file to
 * standard output in 64 KiB reads and writes, as a minimal CGI program would. */
#ifndef QV_BENCH_FLOOR_COPY_H
#define QV_BENCH_FLOOR_COPY_H

#include <fcntl.h>
#include <unistd.h>

/* 0 when the whole file went out, else 1. */
static int floor_copy(const char* path) {
  static char buf[65536];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 1;
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) {
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, buf + done, (size_t)(n - done));
      if (w <= 0) {
        close(fd);
        return 1;
      }
      done += w;
    }
  }
  close(fd);
  return n < 0;
}

#endif
