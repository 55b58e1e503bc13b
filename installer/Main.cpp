// qv_admin_installer: with options, the installation runs from the command
// line; with none, the window starts. On Linux the window is a program of its
// own beside this one (qv_admin_installer_gui) that takes over this process,
// so that a server without a display never loads a GUI library; on Windows
// the window is part of every system, and opens in this process.
#include <iostream>
#include <string>
#include <vector>

#include "installer/CommandLine.h"
#include "platform/Platform.h"
#include "platform/Setup.h"
#ifdef _WIN32
#include "installer/win32/InstallerWindow.h"
#include "platform/Files.h"
#endif

namespace {

#ifdef _WIN32
int StartWindow() { return qv::installer::win32::RunInstallerWindow(qv::platform::CurrentDir()); }
#else
constexpr const char* kGuiProgram = "qv_admin_installer_gui";

int StartWindow() {
  std::string program = qv::platform::ProgramPath();
  size_t sep = program.rfind(qv::platform::DirSeparator());
  std::string gui = (sep == std::string::npos ? std::string() : program.substr(0, sep + 1)) + kGuiProgram;
  std::string error;
  qv::platform::ReplaceProcess(gui, {}, &error);
  std::cerr << "qv_admin_installer: cannot start the installation window " << gui << ": " << error << '\n'
            << "Without a window, install from the command line (qv_admin_installer --help).\n";
  return qv::installer::kExitFailed;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) return StartWindow();
  std::vector<std::string> args(argv + 1, argv + argc);
  qv::installer::CommandLine line;
  std::string error;
  if (!qv::installer::ParseCommandLine(args, line, error)) {
    std::cerr << "qv_admin_installer: " << error << "\n\n" << qv::installer::UsageText();
    return qv::installer::kExitUsage;
  }
  return qv::installer::RunCommandLine(line, std::cin, std::cout, std::cerr);
}
