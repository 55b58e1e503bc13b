// The Windows form of tests/unit/process_runner.h for the shared tests built
// here (found first on this build's include path): a program run the way a
// web server runs a CGI program, with exactly the given environment, the body
// on standard input from a thread, standard output and error read until they
// close or the deadline passes; the same call as on Linux. Kept free of the
// system's headers, which the tests' own names would collide with.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::test {

struct ProcessRun {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
  long long ms = 0;
  size_t inputWritten = 0;
};

// program: a path; ".exe" is added when the name has none and only the
// program with it exists. workDir: the program's working directory (empty:
// the test's own). holdInput: standard input stays open after `input` until
// the program ends. args: the program's arguments after its path. started,
// when given, is called with the child's process id once it runs. Failures to
// set up the pipes or the process throw.
ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& env, const std::string& input,
                      long long timeoutMs = 30000, const std::string& workDir = "", bool holdInput = false,
                      const std::vector<std::string>& args = {},
                      const std::function<void(pid_t)>& started = nullptr);

}  // namespace qv::test
