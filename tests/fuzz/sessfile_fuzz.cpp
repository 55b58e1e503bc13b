// Session file reader: any bytes (records, zero bytes, percent escapes, end
// markers, torn tails) read back without a fault, and what reads back as
// variables writes out and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/HSessVar.h"
#include "engine/RequestContext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qv::RequestContext ctx;
  static qv::TCGISessionVariables store(&ctx, nullptr);
  store.Cipher().Key = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // Every record costs a key set-up (the cipher starts afresh per message):
  // a few dozen records show every path, thousands only slow the search.
  size_t records = 0;
  for (char c : bytes) records += c == '\0';
  if (records > 12) return 0;
  bool ended = false;
  const auto lines = store.ParseSessionFile(bytes, ended);
  if (ended && !lines.empty()) __builtin_trap();

  std::string again;
  for (const auto& line : lines) {
    again += qv::UrlEncode(store.Cipher().Encrypt("\x01" + line));
    again += '\0';
  }
  bool endedAgain = false;
  if (store.ParseSessionFile(again, endedAgain) != lines) __builtin_trap();
  return 0;
}
