/* Runs a program N times as a child process and reports what the children
 * cost: CPU time (user + system) per run, wall time per run, and the largest
 * peak resident set of any run. The benchmark scripts use it to compare whole
 * CGI processes with each other.
 *
 *   rusage_run [-n N] [-i STDIN_FILE] [-o STDOUT_FILE | -p] [-C DIR] PROGRAM [ARG...]
 *
 * The children inherit the environment. Each run reads STDIN_FILE (default
 * /dev/null) and writes to STDOUT_FILE (default /dev/null, truncated per run),
 * or with -p into a pipe that this program drains in 64 KiB reads (the way a
 * web server takes a CGI program's output).
 * Output, one line:
 *   runs=N cpu_ms_mean=X cpu_ms_min=X wall_ms_mean=X maxrss_kib=K failures=F [piped_bytes=B] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static double tv_ms(struct timeval tv) { return tv.tv_sec * 1e3 + tv.tv_usec / 1e3; }

int main(int argc, char** argv) {
  int runs = 1;
  const char* in = "/dev/null";
  const char* out = "/dev/null";
  const char* dir = NULL;
  int piped = 0;
  long long pipedBytes = 0;
  int opt;
  while ((opt = getopt(argc, argv, "+n:i:o:C:p")) != -1) {
    switch (opt) {
      case 'n': runs = atoi(optarg); break;
      case 'i': in = optarg; break;
      case 'o': out = optarg; break;
      case 'C': dir = optarg; break;
      case 'p': piped = 1; break;
      default: return 2;
    }
  }
  if (optind >= argc || runs < 1) {
    fprintf(stderr, "usage: rusage_run [-n N] [-i IN] [-o OUT] [-C DIR] PROGRAM [ARG...]\n");
    return 2;
  }
  double cpuSum = 0, cpuMin = -1, wallSum = 0;
  long maxrss = 0;
  int failures = 0;
  for (int r = 0; r < runs; ++r) {
    int fds[2] = {-1, -1};
    if (piped && pipe(fds) != 0) { perror("pipe"); return 1; }
    double start = now_ms();
    pid_t pid = fork();
    if (pid < 0) { perror("fork"); return 1; }
    if (pid == 0) {
      int fi = open(in, O_RDONLY);
      int fo = piped ? fds[1] : open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (piped) close(fds[0]);
      if (fi < 0 || fo < 0) { perror("open"); _exit(126); }
      dup2(fi, 0);
      dup2(fo, 1);
      close(fi);
      close(fo);
      if (dir && chdir(dir) != 0) { perror("chdir"); _exit(126); }
      execv(argv[optind], argv + optind);
      perror("execv");
      _exit(127);
    }
    if (piped) {
      static char sink[65536];
      close(fds[1]);
      ssize_t n;
      while ((n = read(fds[0], sink, sizeof sink)) != 0) {
        if (n > 0) pipedBytes += n;
        else if (errno != EINTR) break;
      }
      close(fds[0]);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) { perror("wait4"); return 1; }
    wallSum += now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    double cpu = tv_ms(ru.ru_utime) + tv_ms(ru.ru_stime);
    cpuSum += cpu;
    if (cpuMin < 0 || cpu < cpuMin) cpuMin = cpu;
    if (ru.ru_maxrss > maxrss) maxrss = ru.ru_maxrss;
  }
  printf("runs=%d cpu_ms_mean=%.3f cpu_ms_min=%.3f wall_ms_mean=%.3f maxrss_kib=%ld failures=%d", runs,
         cpuSum / runs, cpuMin, wallSum / runs, maxrss, failures);
  if (piped) printf(" piped_bytes=%lld", pipedBytes / runs);
  printf("\n");
  return failures ? 1 : 0;
}
