// Runs a program as a child process the way a web server runs a CGI program:
// exactly the given environment, the request body on standard input (written
// from a thread and closed afterwards, so a large body cannot dead-lock with
// the output), standard output and standard error read until they close or the
// deadline passes; a program still running at the deadline is killed.
//
//   qv::test::ProcessRun r = qv::test::RunProcess(program, env, body, 20000);
//   r.exitCode; r.out; r.err; r.ms; r.timedOut;
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

struct ProcessRun {
  int exitCode = -1;     // the exit status; -1 when the process was killed (at the deadline or by a signal)
  bool timedOut = false;  // still running at the deadline, and killed
  std::string out;        // everything on standard output
  std::string err;        // everything on standard error
  long long ms = 0;       // from the start until the process was reaped
  // bytes of `input` that went into the pipe before the program closed its
  // input or ended: what it read, and at most a pipe buffer more
  size_t inputWritten = 0;
};

// Runs program with exactly `env` ("NAME=value" items) as its environment and
// `input` on standard input. workDir: the program's working directory (empty:
// the test's own). holdInput: standard input stays open after `input` until
// the program ends, as a client that stops sending leaves it. args: the
// program's arguments after its path. started, when given, is called with the
// child's process id once it runs (to signal it). Failures to set up the pipes
// or the process throw.
inline ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& env,
                             const std::string& input, long long timeoutMs = 30000,
                             const std::string& workDir = "", bool holdInput = false,
                             const std::vector<std::string>& args = {},
                             const std::function<void(pid_t)>& started = nullptr) {
  // A program that stops reading its input must not kill the test.
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw std::runtime_error("pipe failed");
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    throw std::runtime_error("pipe failed");
  }
  // Built before the fork: the child only calls async-signal-safe functions.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    // dup2 clears close-on-exec on 0, 1 and 2; every other pipe end closes at exec.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  if (started) started(pid);

  size_t done = 0;
  std::thread writer([fd = in[1], &input, holdInput, &done] {
    while (done < input.size()) {
      ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the program closed its input: the rest is dropped
      done += static_cast<size_t>(n);
    }
    if (!holdInput) ::close(fd);
  });

  ProcessRun r;
  const auto deadline = start + std::chrono::milliseconds(timeoutMs);
  bool outOpen = true, errOpen = true;
  char buf[65536];
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      r.timedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outOpen ? out[0] : -1, POLLIN, 0}, {errOpen ? err[0] : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        (k == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  writer.join();
  if (holdInput) ::close(in[1]);
  r.ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.inputWritten = done;
  return r;
}

}  // namespace qv::test
