// The Windows form of tests/unit/process_runner.h for the shared tests built
// here (found first on this build's include path): a program run the way a
// web server runs a CGI program, with exactly the given environment, the body
// on standard input from a thread, standard output and error read until they
// close or the deadline passes. Only what the shared tests built for Windows
// use: no working directory, held input or signals. Kept free of the
// system's headers, which the tests' own names would collide with.
#pragma once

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
// program with it exists. Failures to set up the pipes or the process throw.
ProcessRun RunProcess(const std::string& program, const std::vector<std::string>& env, const std::string& input,
                      long long timeoutMs = 30000);

}  // namespace qv::test
