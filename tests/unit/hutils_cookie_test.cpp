// Cookie component: the set-cookie values it produces (plain, scrambled,
// enciphered, deleted), reading them back from a browser's Cookie header, and
// the scrambling itself. libcrypto's Blowfish is the oracle for enciphered
// values.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "engine/HUtils.h"
#include "tests/unit/hutils_request.h"

namespace qv {
namespace {

using testing::RunRequest;

// Blowfish in 64-bit CFB with the cookie's initial vector, by libcrypto.
std::string OracleEncrypt(const std::string& key, const std::string& plain) {
  BF_KEY k;
  BF_set_key(&k, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
  unsigned char iv[8];
  std::memcpy(iv, "k4w8p2qz", 8);
  int num = 0;
  std::string out(plain.size(), '\0');
  BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                   static_cast<long>(plain.size()), &k, iv, &num, BF_ENCRYPT);
  return out;
}

std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s;
}

THttpCookie MakeCookie(bool encrypted, const std::string& key) {
  THttpCookie c;
  c.SetName("Cookie");
  c.CookieName = "qv_admin";
  c.Encrypted = encrypted;
  c.EncryptionKey = key;
  return c;
}

// The value the response sets for the cookie, as sent (URL-encoded), or "-"
// when it sets none.
std::string SentValue(const std::string& headers) {
  std::smatch m;
  if (!std::regex_search(headers, m, std::regex("set-cookie: +qv_admin=([^;]*);", std::regex::icase))) return "-";
  return m[1];
}

// ---- scrambling -------------------------------------------------------------------------------

TEST(ScrambleText, KnownValues) {
  // Worked by hand: neighbours swapped from the end, then XOR (k + i) and a
  // right rotation by (i + k mod 2483) mod 8.
  EXPECT_EQ(ScrambleText("ab", 1), "\x18\x4C");
  EXPECT_EQ(ScrambleText("abc", 1), "\xD8\x0C\x66");
  // 2484 rotates like 1 and XORs with 180 + i.
  EXPECT_EQ(ScrambleText("ab", 2484), "\xF5\xFA");
  EXPECT_EQ(ScrambleText("", 7), "");
}

TEST(ScrambleText, UnscrambleRestoresEveryTextForSampledKeys) {
  std::vector<long long> keys;
  for (long long k = 1; k <= 5000; ++k) keys.push_back(k);
  for (long long k : {65535LL, 65536LL, 1LL << 20, 123456789LL, static_cast<long long>(INT_MAX)}) keys.push_back(k);
  std::mt19937 rng(4);
  std::vector<std::string> texts = {"", "a", "ab", "abc", "user$123456789012345678", AllBytes(), AllBytes() + "x"};
  for (int i = 0; i < 4; ++i) {
    std::string t(rng() % 64, '\0');
    for (char& c : t) c = static_cast<char>(rng());
    texts.push_back(t);
  }
  for (long long k : keys)
    for (const std::string& t : texts) ASSERT_EQ(UnscrambleText(ScrambleText(t, k), k), t) << "k=" << k;
}

// ---- set-cookie values ------------------------------------------------------------------------

struct SetCase {
  bool encrypted;
  std::string key;
  std::string value;
  std::string sent;  // URL-encoded value in the set-cookie header
};

TEST(CookieComponent, SetCookieHeaderValues) {
  const std::string defaultKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";
  const std::vector<SetCase> cases = {
      {false, defaultKey, "user$12", "user%2412"},  // only URL-encoded
      {true, "", "user$12", "user%2412"},           // no key: not enciphered
      {true, "1", "ab", "%18L"},                    // a positive number scrambles
      {true, " 1 ", "ab", "%18L"},                  // the number is read trimmed
      {true, "17", "user$12", UrlEncode(ScrambleText("user$12", 17))},
      {true, defaultKey, "user$12", UrlEncode(OracleEncrypt(defaultKey, "user$12"))},
      {true, "0 key with blanks ", "v", UrlEncode(OracleEncrypt("0 key with blanks ", "v"))},  // untrimmed key
      {true, "-12345678", "user$12", UrlEncode(OracleEncrypt("-12345678", "user$12"))},  // k <= 0: cipher
  };
  for (const SetCase& c : cases) {
    testing::TResponse r = RunRequest({}, [&] { MakeCookie(c.encrypted, c.key).SetCookieValue(c.value, 0); });
    EXPECT_EQ(SentValue(r.headers), c.sent) << "key '" << c.key << "', value " << c.value;
    EXPECT_NE(r.headers.find(" path=/;"), std::string::npos);
    EXPECT_EQ(r.headers.find("expires="), std::string::npos);
  }
}

TEST(CookieComponent, DeleteAndExpiry) {
  TDateTime before = platform::Now();
  testing::TResponse deleted = RunRequest({}, [] { MakeCookie(false, "").DeleteCookie(); });
  TDateTime after = platform::Now();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(deleted.headers, m, std::regex("qv_admin=; expires=([^;]+);")))
      << deleted.headers;
  EXPECT_TRUE(m[1] == HttpDate(before - 3650) || m[1] == HttpDate(after - 3650)) << m[1];

  testing::TResponse kept = RunRequest({}, [] {
    THttpCookie c = MakeCookie(false, "");
    c.Path = " /admin ";
    c.Domain = " example.org ";
    c.Secure = true;
    c.HttpOnly = true;
    c.SameSite = " Lax ";
    c.SetCookieValue("v", platform::Now() + 1);
  });
  EXPECT_TRUE(std::regex_search(
      kept.headers,
      std::regex("qv_admin=v; expires=[^;]+; path=/admin; domain=example.org; secure; HttpOnly; SameSite=Lax;\r\n")))
      << kept.headers;
}

TEST(CookieComponent, BadCipherKeyEndsTheRequest) {
  RunRequest({}, [] {
    try {
      MakeCookie(true, "short").SetCookieValue("v", 0);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Blowfish keylength out of range");
    }
  });
}

// ---- reading cookies back ---------------------------------------------------------------------

TEST(CookieComponent, GetCookieValue) {
  struct GetCase {
    std::string httpCookie;
    std::string value;
  };
  const std::vector<GetCase> cases = {
      {"other=1; QV_ADMIN=user%2412", "user$12"},  // name in another letter case
      {"qv_admin=Mixed+Case%20Value; other=2", "Mixed Case Value"},
      {"other=1", "default"},
      {"qv_admin=; other=2", "default"},
      {"", "default"},
  };
  for (const GetCase& c : cases) {
    RunRequest({"HTTP_COOKIE=" + c.httpCookie},
               [&] { EXPECT_EQ(MakeCookie(false, "").GetCookieValue("default"), c.value) << c.httpCookie; });
  }
}

// What one request sets, the next request reads back, for each kind of key.
TEST(CookieComponent, RoundTripThroughTheBrowser) {
  const std::vector<std::string> keys = {"", "1", "17", "2483", "2484", "99999",
                                         "5D0C3B8E91F2A7460E6B1C9D83F5A2E7", "a 65 character key" + std::string(47, 'k')};
  const std::vector<std::string> values = {"admin$123456789012345678", "a", AllBytes()};
  for (const std::string& key : keys) {
    for (const std::string& value : values) {
      testing::TResponse set = RunRequest({}, [&] { MakeCookie(true, key).SetCookieValue(value, 0); });
      std::string sent = SentValue(set.headers);
      ASSERT_NE(sent, "-");
      RunRequest({"HTTP_COOKIE=a=b; qv_admin=" + sent}, [&] {
        EXPECT_EQ(MakeCookie(true, key).GetCookieValue("none"), value) << "key '" << key << "'";
      });
    }
  }
}

TEST(CookieComponent, NameFollowsTheComponentName) {
  THttpCookie c;
  EXPECT_EQ(c.EncryptionKey, "5D0C3B8E91F2A7460E6B1C9D83F5A2E7");
  c.SetName("Cookie1");
  EXPECT_EQ(c.CookieName, "Cookie1");
  c.CookieName = "COOKIE1";
  c.SetName("Cookie");  // still the old name, letter case aside
  EXPECT_EQ(c.CookieName, "Cookie");
  c.CookieName = "qv_admin";
  c.SetName("Other");
  EXPECT_EQ(c.CookieName, "qv_admin");
}

}  // namespace
}  // namespace qv
