// The form-decoding rule done the plain way, one list operation per pair: the
// oracle the engine's decoding must match item for item and in order.
#pragma once

#include <cstddef>
#include <string>

#include "engine/Classes.h"
#include "engine/HttpEng.h"

namespace qv::test {

inline void AddJoinedOneByOne(TStringList& list, const std::string& name, const std::string& value) {
  int old = list.IndexOfName(name);
  if (old < 0) {
    list.Add(name + "=" + value);
    return;
  }
  std::string joined = list.ValueFromIndex(old) + "\r\n" + value;
  list.Delete(old);
  list.Add(name + "=" + joined);
}

inline void DecodeFormDataOneByOne(TStringList& list, const std::string& buffer) {
  size_t pairStart = 0, lastEq = 0, firstEq = 0;
  bool haveEq = false;
  for (size_t i = 0; i < buffer.size(); ++i) {
    if (buffer[i] == '=') {
      if (!haveEq) firstEq = i;
      haveEq = true;
      lastEq = i;
    } else if (buffer[i] == '&') {
      if (pairStart < lastEq)
        AddJoinedOneByOne(list, UrlDecode(buffer.substr(pairStart, firstEq - pairStart)),
                          UrlDecode(buffer.substr(lastEq + 1, i - lastEq - 1)));
      pairStart = i + 1;
      haveEq = false;
    }
  }
}

}  // namespace qv::test
