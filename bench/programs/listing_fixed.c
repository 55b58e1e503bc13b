/* What a listing costs before any page is built: the pauses of the
 * line-by-line sending (a 10 ms sleep after every 50th line: 1,601 of them for
 * 80,008 lines) and one pass over the directory with a stat of every entry.
 * Prints the CPU time (user + system) of each part in milliseconds.
 *   listing_fixed DIRECTORY [PAUSES] */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

static double cpu_ms(void) {
  struct rusage r;
  getrusage(RUSAGE_SELF, &r);
  return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int pauses = argc > 2 ? atoi(argv[2]) : 1601;
  double t0 = cpu_ms();
  for (int i = 0; i < pauses; ++i) {
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, NULL);
  }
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
  printf("pauses=%d pause_cpu_ms=%.1f entries=%d dirread_cpu_ms=%.1f\n", pauses, t1 - t0, entries, t2 - t1);
  return 0;
}
