# Shared by the whole-process benchmarks (source it; it defines functions and
# runs nothing):
#   qv_cgi_env LOGDIR SCRIPT_NAME [QUERY]  sets the array cgienv: a CGI
#                                          environment like Apache's for a GET
#                                          (QUERY defaults to page=bench)
#   cpu_us PROGRAM RUNS                    user+sys CPU of RUNS runs of PROGRAM
#                                          in that environment, in microseconds
#                                          (the children's times as the shell's
#                                          `times` reports them)
#   median_p90                             reads one number a line; prints
#                                          "MEDIAN P90"

qv_cgi_env() {
  cgienv=(SERVER_SOFTWARE="Apache/2.4.57 (Debian)" GATEWAY_INTERFACE=CGI/1.1 SERVER_PROTOCOL=HTTP/1.1
    REQUEST_METHOD=GET QUERY_STRING="${3:-page=bench}" SCRIPT_NAME="$2" SERVER_PORT=80
    REMOTE_ADDR=127.0.0.1 HTTP_HOST=127.0.0.1 HTTP_USER_AGENT=bench HTTP_ACCEPT=text/html
    PATH=/usr/bin:/bin CGI_LOG_DIR="$1")
}

cpu_us() {
  env -i "${cgienv[@]}" bash -c '
    prog=$1; n=$2
    for ((i = 0; i < n; i++)); do "$prog" >/dev/null </dev/null; done
    times' _ "$1" "$2" | tail -n 1 | awk '
      function us(t,  m, s) { m = t; sub(/m.*/, "", m); s = t; sub(/^[0-9]+m/, "", s); sub(/s$/, "", s); return (m * 60 + s) * 1e6 }
      { print int(us($1) + us($2)) }'
}

median_p90() {
  sort -n | awk '{ v[++n] = $1 }
    END {
      if (n == 0) { print "0 0"; exit }
      med = (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
      p = int(n * 0.9 + 0.5); if (p < 1) p = 1
      print med, v[p]
    }'
}
