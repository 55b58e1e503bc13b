// The ALL_HTTP splitter on any text, into a list that already holds the
// variables of a control block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/IsapiEng.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  qv::TStringList vars(true);
  vars.Add("CONTENT_LENGTH=0");
  vars.Add("QUERY_STRING=a=1");
  qv::SplitAllHttp(text, vars);
  for (int i = 0; i < vars.Count(); ++i) {
    std::string name = vars.Names(i);
    // Names are upper case without "-" and never empty; one item per name.
    if (name.empty() || name.find('-') != std::string::npos || name != qv::UpperCase(name)) std::abort();
    if (vars.IndexOfName(name) != i) std::abort();
  }
  return 0;
}
