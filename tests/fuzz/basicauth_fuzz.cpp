// Authorization headers: DecodeBasicAuth on any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/HttpEng.h"

// True for an empty string, or when neither the first nor the last byte is a space or control byte
// (code 32 or below); bytes inside are not checked.
static bool Trimmed(const std::string& s) {
  return s.empty() || (static_cast<unsigned char>(s.front()) > 32 && static_cast<unsigned char>(s.back()) > 32);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string header(reinterpret_cast<const char*>(data), size);
  std::string user = "u", password = "p";
  qv::DecodeBasicAuth(header, user, password);
  if (!Trimmed(user) || !Trimmed(password)) std::abort();
  if (password.size() > 1032 || user.size() > 1032) std::abort();
  // The user name must contain no ":", while the password may.
  if (user.find(':') != std::string::npos) std::abort();
  return 0;
}
