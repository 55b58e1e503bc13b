// The password digest's MD5 against the RFC 1321 test suite and against
// libcrypto's MD5 as the oracle, over every padding boundary.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "admin/Md5.h"

using namespace qv;

namespace {

std::string Hex(const unsigned char* md) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < kMd5Size; ++i) {
    s += digits[md[i] >> 4];
    s += digits[md[i] & 15];
  }
  return s;
}

std::string Own(const std::string& data) {
  unsigned char md[kMd5Size];
  Md5Digest(data.data(), data.size(), md);
  return Hex(md);
}

std::string Oracle(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  size_t len = 0;
  EXPECT_EQ(EVP_Q_digest(nullptr, "MD5", nullptr, data.data(), data.size(), md, &len), 1);
  EXPECT_EQ(len, kMd5Size);
  return Hex(md);
}

}  // namespace

TEST(Md5, TestSuiteOfTheStandard) {
  const struct {
    const char* message;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Own(c.message), c.digest) << '"' << c.message << '"';
}

TEST(Md5, MatchesLibcryptoAcrossBlockAndPaddingBoundaries) {
  // Lengths 0..300 cover a tail that fits with its length (< 56 bytes), one
  // that pushes the length into a second block (56..63) and whole blocks;
  // every byte value appears, high bits included.
  std::mt19937 rng(1321);
  for (size_t n = 0; n <= 300; ++n) {
    std::string data(n, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    ASSERT_EQ(Own(data), Oracle(data)) << "length " << n;
  }
  const std::string big(1 << 20, '\xff');
  EXPECT_EQ(Own(big), Oracle(big));
}
