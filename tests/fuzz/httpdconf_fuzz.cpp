// Any httpd.conf text through the installer's analysis and change: nothing
// crashes, the lines that were there stay (changed in place at most), the
// configuration then names its access files, an active .qvc handler and
// bounds on reading requests (an administrator's own Timeout untouched), and
// a second installation into the same place changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "installer/HttpdConf.h"

using namespace qv::installer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string dir = "/srv/www/tool";
  const Lines lines = SplitLines(text);
  const CgiModule cgi = FindCgiModuleInFile(lines);
  const RequestBounds bounds = FindRequestBounds(lines);
  const HttpdProposal p = ProposeHttpdChanges(lines, dir, cgi, bounds);
  if (p.memo.size() < 8) std::abort();

  Lines changed = lines;
  ApplyHttpdChanges(changed, dir, p.handlerChangeNeeded, p.accessFile, cgi, bounds);
  if (changed.size() < lines.size()) std::abort();
  size_t differing = 0;
  for (size_t i = 0; i < lines.size(); ++i) differing += changed[i] != lines[i];
  if (differing > 3) std::abort();  // the handler line and two module lines at most

  // The access files have a name now, and the next installation into the
  // same place (analysed afresh) changes nothing.
  if (ActiveAccessFileName(changed).empty()) std::abort();
  const CgiModule cgiAfter = FindCgiModuleInFile(changed);
  const RequestBounds boundsAfter = FindRequestBounds(changed);
  if (!boundsAfter.readTimeoutSet || !boundsAfter.timeoutSet) std::abort();
  if (bounds.timeoutSet && boundsAfter.timeoutSeconds != bounds.timeoutSeconds) std::abort();
  if (bounds.reqtimeout.state == ModuleLoad::State::Missing &&
      boundsAfter.reqtimeout.state != ModuleLoad::State::Loaded)
    std::abort();
  const HttpdProposal after = ProposeHttpdChanges(changed, dir, cgiAfter, boundsAfter);
  if (after.handlerChangeNeeded) std::abort();
  Lines again = changed;
  ApplyHttpdChanges(again, dir, after.handlerChangeNeeded, after.accessFile, cgiAfter, boundsAfter);
  if (again != changed) std::abort();
  (void)NewHandlerLine(text);
  (void)IncludedPaths(lines);
  (void)ServerRootDirective(lines);
  for (const auto& line : lines) (void)TimeoutSeconds(line);
  return 0;
}
