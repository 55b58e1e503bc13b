/* What a listing costs before any page is built: the pauses of the
 * line-by-line sending (a 10 ms sleep after every 50th line: 1,601 of them for
 * 80,008 lines) and one pass over the directory with a stat of every entry.
 * Prints the CPU time (user + system) of each part in milliseconds.
 * With BYTES, also what the pacing costs beyond the sleeps: BYTES written
 * into a pipe (a child drains it, as a web server would) in PAUSES portions,
 * each flushed by its own write and followed by the 10 ms sleep
 * (portions_cpu_ms), against the same bytes in 64 KiB writes with no pause
 * (whole_cpu_ms). The pacing's own cost is the difference. The same
 * portions written without the sleeps (portions_nosleep_ms) tell the
 * pauses' own share of it: the sleeps, and a reader that has gone idle
 * woken for each portion, in caches that have gone cold.
 *   listing_fixed DIRECTORY [PAUSES [BYTES]] */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double cpu_ms(void) {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

static void pause10(void) {
  struct timespec ts = {0, 10 * 1000 * 1000};
  nanosleep(&ts, NULL);
}

static int write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return 1;
    p += w;
    n -= (size_t)w;
  }
  return 0;
}

/* CPU ms of writing bytes into a drained pipe in portions (with a pause after
 * each when paused) or, with portions 0, in 64 KiB writes. */
static double pipe_cpu_ms(size_t bytes, int portions, int paused) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    static char sink[65536];
    close(fds[1]);
    while (read(fds[0], sink, sizeof sink) > 0) {}
    _exit(0);
  }
  close(fds[0]);
  static char page[65536];
  memset(page, 'x', sizeof page);
  double t0 = cpu_ms();
  size_t left = bytes;
  if (portions > 0) {
    size_t each = bytes / (size_t)portions;
    for (int i = 0; i < portions; ++i) {
      size_t n = i + 1 == portions ? left : each;
      left -= n;
      while (n > 0) {
        size_t k = n < sizeof page ? n : sizeof page;
        if (write_all(fds[1], page, k)) break;
        n -= k;
      }
      if (paused) pause10();
    }
  } else {
    while (left > 0) {
      size_t k = left < sizeof page ? left : sizeof page;
      if (write_all(fds[1], page, k)) break;
      left -= k;
    }
  }
  double t1 = cpu_ms();
  close(fds[1]);
  waitpid(child, NULL, 0);
  return t1 - t0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int pauses = argc > 2 ? atoi(argv[2]) : 1601;
  double t0 = cpu_ms();
  for (int i = 0; i < pauses; ++i) pause10();
  double t1 = cpu_ms();
  DIR* d = opendir(argv[1]);
  if (!d) return 1;
  int entries = 0;
  struct dirent* e;
  struct stat st;
  while ((e = readdir(d)) != NULL)
    if (fstatat(dirfd(d), e->d_name, &st, 0) == 0) ++entries;
  closedir(d);
  double t2 = cpu_ms();
  printf("pauses=%d pause_cpu_ms=%.1f entries=%d dirread_cpu_ms=%.1f", pauses, t1 - t0, entries, t2 - t1);
  if (argc > 3) {
    size_t bytes = (size_t)atoll(argv[3]);
    double paced = pipe_cpu_ms(bytes, pauses, 1);
    double unpaced = pipe_cpu_ms(bytes, 0, 0);
    double portions = pipe_cpu_ms(bytes, pauses, 0);
    printf(" bytes=%zu portions_cpu_ms=%.1f whole_cpu_ms=%.1f portions_nosleep_ms=%.1f", bytes, paced, unpaced,
           portions);
  }
  printf("\n");
  return 0;
}
