/* The floor of an upload: a minimal CGI program that reads its body from
 * standard input in blocks of QV_FLOOR_BLOCK bytes (default 16384), skips the
 * part's header block (up to the first blank line) and writes everything after
 * it to a temporary file in Temp/, which it deletes at the end. It looks for
 * no boundary: what any upload must do at least. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  const char* b = getenv("QV_FLOOR_BLOCK");
  size_t block = b ? (size_t)atol(b) : 16384;
  if (block < 16) block = 16;
  char* buf = malloc(block);
  char path[] = "Temp/floorXXXXXX";
  int out = mkstemp(path);
  if (!buf || out < 0) return 1;
  int inBody = 0;
  unsigned tail = 0; /* how much of "\r\n\r\n" the last bytes matched */
  ssize_t n;
  while ((n = read(0, buf, block)) > 0) {
    ssize_t from = 0;
    for (; !inBody && from < n; ++from) {
      char c = buf[from];
      tail = (c == "\r\n\r\n"[tail]) ? tail + 1 : (c == '\r' ? 1 : 0);
      if (tail == 4) inBody = 1;
    }
    for (ssize_t done = from; done < n;) {
      ssize_t w = write(out, buf + done, (size_t)(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  }
  close(out);
  unlink(path);
  printf("Content-Type: text/plain\r\n\r\nok\r\n");
  return n < 0;
}
