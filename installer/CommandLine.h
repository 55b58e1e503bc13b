// The installer without a window: the same wizard, driven by options, for
// servers without a display. Plain C++ so that every build of the installer
// (with or without a GUI library) answers the same command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qv::installer {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;        // an operation failed; the reason is on standard error
inline constexpr int kExitUsage = 2;         // the options are wrong
inline constexpr int kExitNotAccepted = 3;   // the licence was shown, not accepted; nothing changed

struct CommandLine {
  std::string target;
  std::string package;          // "" = the working directory
  bool acceptLicense = false;
  std::string apacheConf;       // --apache FILE
  bool apply = false;
  bool otherServer = false;
  bool passwordFromStdin = false;
  std::string serverUser;       // --server-user NAME
  bool help = false;
};

// Parses argv[1..]. Options take their value as the next argument or after
// "="; false with a one-line reason on a wrong command line.
bool ParseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error);

std::string UsageText();

// Runs an installation as the wizard would, printing what its pages show.
int RunCommandLine(const CommandLine& line, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace qv::installer
