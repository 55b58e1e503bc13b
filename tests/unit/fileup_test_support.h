// Helpers shared by the upload tests: bodies captured from curl on loopback,
// files read whole, and the upload test program run as a real CGI process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

namespace qv::test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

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


struct ProcessOutcome {
  std::string out;
  int exitCode = -1;  // -1: killed at the deadline or not started
};

// Runs a program with exactly `env` as its environment and `body` on standard
// input (closed afterwards); kills it after limitMs.
inline ProcessOutcome RunProgram(const std::string& program, const std::vector<std::string>& env,
                                 const std::string& body, int limitMs = 30000) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]); close(in[1]); close(out[0]); close(out[1]);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  signal(SIGPIPE, SIG_IGN);
  std::thread writer([&] {
    size_t done = 0;
    while (done < body.size()) {
      ssize_t n = write(in[1], body.data() + done, body.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in[1]);
  });
  ProcessOutcome r;
  char buf[65536];
  int waited = 0;
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready <= 0) {
      waited += 100;
      if (waited > limitMs) {
        kill(pid, SIGKILL);
        break;
      }
      continue;
    }
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  writer.join();
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  return r;
}

}  // namespace qv::test
