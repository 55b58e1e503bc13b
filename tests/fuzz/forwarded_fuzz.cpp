// The request server's reader of a forwarded request: the variable lines up to
// the empty line, and the stream left just after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/CGIServer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::TMemoryStream s;
  s.WriteString(text);
  s.Seek(0);
  qv::TStringList vars(true);
  qv::ReadForwardedVariables(s, vars);
  long long at = s.Position();
  if (at < 0 || at > static_cast<long long>(size)) std::abort();
  size_t end = text.find("\r\n\r\n");
  if (text.compare(0, 2, "\r\n") == 0) {
    if (at != 2 || vars.Count() != 0) std::abort();
  } else if (end != std::string::npos) {
    // Just after the first empty line; no variable carries a line break.
    if (at != static_cast<long long>(end + 4)) std::abort();
    for (const std::string& v : vars.Items())
      if (v.find('\n') != std::string::npos || v.find('\r') != std::string::npos) std::abort();
  }
  return 0;
}
