// Helpers shared by the upload tests: bodies captured from curl on loopback and
// files read whole (the upload test program runs through process_runner.h).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process_runner.h"
#include "test_env.h"

namespace qv::test {


// Runs curl with the given form arguments against a one-shot listener on
// loopback and returns the request body it sent.
inline std::string CurlBody(const std::string& formArgs, const std::string& workDir) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listener);
    return "";
  }
  std::string cmd = "cd '" + workDir + "' && curl -sS --max-time 20 -H 'Expect:' " + formArgs +
                    " http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/qv_admin_light.qvc -o /dev/null";
  int rc = -1;
  std::thread client([&] { rc = std::system(cmd.c_str()); });
  int conn = ::accept(listener, nullptr, nullptr);
  std::string data;
  char buf[65536];
  size_t headEnd = std::string::npos;
  long long length = 0;
  for (;;) {
    if (headEnd == std::string::npos) {
      headEnd = data.find("\r\n\r\n");
      if (headEnd != std::string::npos) {
        std::string head = data.substr(0, headEnd);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t at = head.find("content-length:");
        if (at != std::string::npos) length = std::atoll(head.c_str() + at + 15);
      }
    }
    if (headEnd != std::string::npos && data.size() >= headEnd + 4 + static_cast<size_t>(length)) break;
    ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)!::send(conn, reply, sizeof reply - 1, 0);
  ::close(conn);
  ::close(listener);
  client.join();
  EXPECT_EQ(rc, 0) << cmd;
  return headEnd == std::string::npos ? "" : data.substr(headEnd + 4);
}

}  // namespace qv::test
