// Form bodies and query strings: DecodeFormData and UrlDecode on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/HttpEng.h"
#include "tests/unit/formdata_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // Decoding never grows the text.
  if (qv::UrlDecode(text).size() > text.size()) std::abort();
  // A body as ReadInput hands it over: with one "&" appended.
  std::string body = text + "&";
  qv::TStringList list(true);
  qv::DecodeFormData(list, body.data(), body.size());
  size_t total = 0;
  for (int i = 0; i < list.Count(); ++i) {
    if (list[i].find('=') == std::string::npos) std::abort();
    total += list[i].size();
    // Every name is found again by its own lookup.
    if (list.Names(i).find('=') == std::string::npos && list.IndexOfName(list.Names(i)) < 0) std::abort();
  }
  // Repeats add CR LF (2 bytes) per joined value, never more than the pairs.
  if (total > body.size() * 2 + 2) std::abort();
  // The list is the one that adding the pairs one at a time gives, item for
  // item and in order; decoding a second text into it (a query string after a
  // body) joins the same way. The oracle is quadratic: short inputs only.
  if (size <= 4096) {
    qv::TStringList plain(true);
    qv::test::DecodeFormDataOneByOne(plain, body);
    if (plain.Items() != list.Items()) std::abort();
    std::string again = text.substr(size / 2) + "&";
    qv::DecodeFormData(list, again.data(), again.size());
    qv::test::DecodeFormDataOneByOne(plain, again);
    if (plain.Items() != list.Items()) std::abort();
  }
  return 0;
}
