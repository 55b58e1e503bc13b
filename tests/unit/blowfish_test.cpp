// TBlowFish: the published known-answer vectors, the key-length rule, the
// CFB framing of odd lengths, and a cross-check against libcrypto's Blowfish
// in 64-bit CFB mode (used only as an oracle here).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "engine/Classes.h"
#include "engine/HBlowFish.h"

using qv::TBlowFish;

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

uint64_t Hex64(const char* s) { return std::stoull(s, nullptr, 16); }

// Runs one block through the raw cipher with a key of any length.
uint64_t RawEncrypt(TBlowFish& bf, const std::string& key, uint64_t block) {
  bf.SetupKey(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  uint32_t l = static_cast<uint32_t>(block >> 32), r = static_cast<uint32_t>(block);
  bf.EncryptBlock(l, r);
  uint64_t enc = (uint64_t(l) << 32) | r;
  bf.DecryptBlock(l, r);
  EXPECT_EQ((uint64_t(l) << 32) | r, block) << "decrypt does not invert encrypt";
  return enc;
}

struct EcbCase {
  const char* key;
  const char* clear;
  const char* cipher;
};

// The designer's published ECB table: 8-byte keys.
const EcbCase kEcbVariableKey[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(BlowFishBlock, PublishedEcbVectors) {
  TBlowFish bf;
  for (const auto& c : kEcbVariableKey)
    EXPECT_EQ(RawEncrypt(bf, FromHex(c.key), Hex64(c.clear)), Hex64(c.cipher)) << "key " << c.key;
}

// The published key set-up table: prefixes of one 24-byte key, lengths 1..24,
// over the block FEDCBA9876543210. Lengths below 8 are outside our key rule,
// so they go through the raw set-up.
TEST(BlowFishBlock, PublishedKeyLengthVectors) {
  const std::string key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const char* expected[24] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  TBlowFish bf;
  for (size_t len = 1; len <= 24; ++len)
    EXPECT_EQ(RawEncrypt(bf, key.substr(0, len), Hex64("FEDCBA9876543210")), Hex64(expected[len - 1]))
        << "key length " << len;
}

// The published CFB64 vector: a 16-byte key, IV FEDCBA9876543210 and the
// 29-byte text "7654321 Now is the time for " with its terminating zero.
TEST(BlowFishCfb, PublishedVector) {
  TBlowFish bf;
  bf.Key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  bf.IV = FromHex("FEDCBA9876543210");
  const std::string plain("7654321 Now is the time for \0", 29);
  const std::string cipher = FromHex("E73214A2822139CAF26ECF6D2EB9E76E3DA3DE04D1517200519D57A6C3");
  EXPECT_EQ(ToHex(bf.Encrypt(plain)), ToHex(cipher));
  EXPECT_EQ(bf.Decrypt(cipher), plain);
}

TEST(BlowFishCfb, KeyLengthRule) {
  struct {
    size_t length;
    bool accepted;
  } cases[] = {{0, false}, {7, false}, {8, true}, {32, true}, {65, true}, {66, false}};
  for (const auto& c : cases) {
    TBlowFish bf;
    bf.Key = std::string(c.length, 'k');
    for (const std::string& input : {std::string("some text"), std::string()}) {
      if (c.accepted) {
        EXPECT_EQ(bf.Decrypt(bf.Encrypt(input)), input) << "length " << c.length;
      } else {
        try {
          bf.Encrypt(input);
          ADD_FAILURE() << "key of length " << c.length << " accepted";
        } catch (const qv::Exception& e) {
          EXPECT_STREQ(e.what(), "Blowfish keylength out of range");
        }
        EXPECT_THROW(bf.Decrypt(input), qv::Exception);
      }
    }
  }
}

// 13 bytes: a full block and a 5-byte tail. The tail uses the keystream of the
// second block, which is the encryption of the first block's cipher bytes.
TEST(BlowFishCfb, ThirteenBytesAndStatelessCalls) {
  TBlowFish bf;
  bf.Key = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";
  const std::string plain = "Hello, world!";
  const std::string c1 = bf.Encrypt(plain);
  ASSERT_EQ(c1.size(), 13u);
  EXPECT_NE(c1, plain);
  EXPECT_EQ(bf.Encrypt(plain), c1) << "a second call must not carry state";
  EXPECT_EQ(bf.Decrypt(c1), plain);
  EXPECT_EQ(bf.Decrypt(c1), plain);

  // Tail keystream: block-encrypt(first 8 cipher bytes) under the same key.
  bf.SetupKey(reinterpret_cast<const uint8_t*>(bf.Key.data()), bf.Key.size());
  uint32_t l = (uint32_t(uint8_t(c1[0])) << 24) | (uint32_t(uint8_t(c1[1])) << 16) |
               (uint32_t(uint8_t(c1[2])) << 8) | uint8_t(c1[3]);
  uint32_t r = (uint32_t(uint8_t(c1[4])) << 24) | (uint32_t(uint8_t(c1[5])) << 16) |
               (uint32_t(uint8_t(c1[6])) << 8) | uint8_t(c1[7]);
  bf.EncryptBlock(l, r);
  const uint8_t ks[5] = {uint8_t(l >> 24), uint8_t(l >> 16), uint8_t(l >> 8), uint8_t(l), uint8_t(r >> 24)};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(uint8_t(c1[8 + i]), uint8_t(plain[8 + i] ^ ks[i])) << "tail byte " << i;
}

TEST(BlowFishCfb, InitialVector) {
  TBlowFish a, b;
  a.Key = b.Key = "an eight+ key";
  b.IV = TBlowFish::kDefaultIV;
  const std::string plain = "same text, same key";
  EXPECT_EQ(a.Encrypt(plain), b.Encrypt(plain)) << "an empty IV is the default IV";
  b.IV = std::string(TBlowFish::kDefaultIV) + "ignored beyond eight";
  EXPECT_EQ(a.Encrypt(plain), b.Encrypt(plain)) << "only the first 8 IV bytes count";
  b.IV = "abc";
  EXPECT_EQ(b.Encrypt(plain), [&] {
    TBlowFish c;
    c.Key = a.Key;
    c.IV = std::string("abc\0\0\0\0\0", 8);
    return c.Encrypt(plain);
  }()) << "a short IV is padded with zero bytes";
  EXPECT_EQ(b.Decrypt(b.Encrypt(plain)), plain);
}

// libcrypto as the oracle: random keys of every allowed length, random IVs
// and lengths 0..200, bytes of every value.
TEST(BlowFishCfb, MatchesLibcrypto) {
  std::mt19937 rng(20261213);
  auto bytes = [&](size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  for (int round = 0; round < 400; ++round) {
    TBlowFish bf;
    bf.Key = bytes(TBlowFish::kMinKeyLength + rng() % (TBlowFish::kMaxKeyLength - TBlowFish::kMinKeyLength + 1));
    bf.IV = bytes(8);
    const std::string plain = bytes(rng() % 201);

    BF_KEY key;
    BF_set_key(&key, static_cast<int>(bf.Key.size()), reinterpret_cast<const unsigned char*>(bf.Key.data()));
    unsigned char iv[8];
    std::memcpy(iv, bf.IV.data(), 8);
    int num = 0;
    std::string expected(plain.size(), '\0');
    BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                     reinterpret_cast<unsigned char*>(expected.data()), static_cast<long>(plain.size()), &key, iv,
                     &num, BF_ENCRYPT);

    const std::string cipher = bf.Encrypt(plain);
    ASSERT_EQ(ToHex(cipher), ToHex(expected)) << "key " << ToHex(bf.Key) << " iv " << ToHex(bf.IV)
                                              << " length " << plain.size();
    ASSERT_EQ(bf.Decrypt(cipher), plain);
  }
}

// One object through changing keys: the tables are set up again exactly when
// the key differs from the one they hold, also after a raw SetupKey or a key
// changed in place to another of the same length.
TEST(BlowFishCfb, OneObjectAcrossKeys) {
  const std::string plain = "a record of the session file";
  auto fresh = [&](const std::string& key) {
    TBlowFish bf;
    bf.Key = key;
    return bf.Encrypt(plain);
  };
  TBlowFish bf;
  const struct {
    const char* key;
    bool rawSetupFirst;
  } steps[] = {{"first key!", false}, {"first key!", false}, {"second key", false}, {"first key!", false},
               {"first key!", true},  {"first kez!", false}, {"first key!", false}};
  for (const auto& step : steps) {
    if (step.rawSetupFirst) bf.SetupKey(reinterpret_cast<const uint8_t*>("other"), 5);
    bf.Key = step.key;
    EXPECT_EQ(ToHex(bf.Encrypt(plain)), ToHex(fresh(step.key))) << "key " << step.key << " raw " << step.rawSetupFirst;
    EXPECT_EQ(bf.Decrypt(fresh(step.key)), plain) << "key " << step.key;
  }
  bf.Key[0] = 'F';  // changed in place
  EXPECT_EQ(ToHex(bf.Encrypt(plain)), ToHex(fresh("First key!")));
}

}  // namespace

namespace {

// The key must not survive the object: its characters are overwritten before
// the text is released. A key short enough to live inside the object keeps
// its bytes in storage that we own, so the check reads only our own memory.
TEST(BlowFishKey, WipedOnDestruction) {
  alignas(TBlowFish) unsigned char storage[sizeof(TBlowFish)];
  auto* bf = new (storage) TBlowFish;
  bf->Key = "Sec#9key";  // 8 characters
  bf->Encrypt("x");
  bf->~TBlowFish();
  const std::string raw(reinterpret_cast<const char*>(storage), sizeof storage);
  EXPECT_EQ(raw.find("Sec#9key"), std::string::npos);
}

}  // namespace
