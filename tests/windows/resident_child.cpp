// A helper process for the Windows platform tests; its first argument says
// what it does:
//   args OUT A...      writes the arguments after OUT, each as "length:text\n",
//                      to OUT (complete once its name appears)
//   lock PATH READY MS holds the file lock on PATH, creates READY, waits MS ms
//   deadline MS        sets the exit deadline and waits for good (exit code 0 by it)
//   cancel MS          sets the exit deadline to MS, cancels it, waits 3 MS and ends with 3
//   cleanup FILE READY registers FILE for removal at termination, creates READY, waits
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/Locks.h"
#include "platform/Platform.h"
#include "platform/Resident.h"
#include "platform/Signals.h"

using namespace qv::platform;

namespace {

bool WriteWhole(const std::string& path, const std::string& text) {
  const std::string temp = path + ".part";
  Handle h = CreateFileHandle(temp);
  if (h == InvalidHandle) return false;
  bool ok = WriteHandle(h, text.data(), text.size()) == static_cast<long long>(text.size());
  CloseFile(h);
  return ok && ::MoveFileA(temp.c_str(), path.c_str());
}

}  // namespace

int main() {
  const std::vector<std::string> args = CommandLineArgs();
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "args" && args.size() >= 2) {
    std::string out;
    for (size_t i = 2; i < args.size(); ++i) out += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    return WriteWhole(args[1], out) ? 0 : 1;
  }
  if (mode == "lock" && args.size() == 4) {
    FileLock lock(args[1], 5000);
    if (!lock.Locked()) return 1;
    WriteWhole(args[2], "locked");
    Sleep(static_cast<unsigned>(std::atoi(args[3].c_str())));
    return 0;
  }
  if (mode == "deadline" && args.size() == 2) {
    SetExitDeadline(static_cast<unsigned>(std::atoi(args[1].c_str())));
    for (;;) qv::platform::Sleep(1000);
  }
  if (mode == "cancel" && args.size() == 2) {
    const unsigned ms = static_cast<unsigned>(std::atoi(args[1].c_str()));
    SetExitDeadline(ms);
    SetExitDeadline(0);
    Sleep(3 * ms);
    return 3;
  }
  if (mode == "cleanup" && args.size() == 3) {
    InstallTerminationCleanup();
    if (!AddTerminationCleanupFile(args[1])) return 1;
    WriteWhole(args[2], "ready");
    qv::platform::Sleep(60000);
    return 4;
  }
  return 2;
}
