/* The floor for the CGI process benchmark: the least a program can do to
 * answer like the engine's test CGI does for page=bench (same header lines,
 * the same expiry date computation, the same 4096-byte page). */
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void) {
  char page[4096 + 1];
  size_t n = 0;
  for (int i = 0; i < 64; ++i) {
    int len = snprintf(page + n, sizeof page - n, "<p>line %02d ", i);
    memset(page + n + len, '.', (size_t)(62 - len));
    page[n + 62] = '\r';
    page[n + 63] = '\n';
    n += 64;
  }
  time_t past = time(NULL) - 1000L * 86400L;
  struct tm g;
  gmtime_r(&past, &g);
  char date[64];
  strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &g);
  char head[512];
  int h = snprintf(head, sizeof head,
                   "Status: 200 OK\r\ncontent-type: text/html\r\ncontent-length: %zu\r\n"
                   "Connection: Keep-Alive\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n"
                   "Expires: %s\r\n\r\n",
                   n, date);
  if (write(1, head, (size_t)h) < 0) return 1;
  if (write(1, page, n) < 0) return 1;
  return 0;
}
