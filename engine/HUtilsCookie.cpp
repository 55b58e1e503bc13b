// The cookie component of the page components, with its value scrambling.
#include "engine/HUtils.h"

#include <utility>

#include "engine/HBlowFish.h"

namespace qv {

namespace {

// Gives the remainder in the range 0 to m-1 even for a negative a: for a = -3 and m = 256, -3 %
// 256 is -3, which becomes 253.
long long PositiveMod(long long a, long long m) {
  long long r = a % m;
  return r < 0 ? r + m : r;
}

// Swaps neighbouring bytes from the end; with an odd length the first byte stays.
void SwapNeighbours(std::string& s) {
  size_t n = s.size();
  for (size_t a = 0; a < n / 2; ++a) std::swap(s[n - 2 * a - 1], s[n - 2 * a - 2]);
}

// Only the low three bits of s count, and a shift of 0 returns the byte as it is.
inline unsigned char RotateRight(unsigned char b, unsigned s) {
  s &= 7;
  return s == 0 ? b : static_cast<unsigned char>((b >> s) | (b << (8 - s)));
}

inline unsigned char RotateLeft(unsigned char b, unsigned s) {
  s &= 7;
  return s == 0 ? b : static_cast<unsigned char>((b << s) | (b >> (8 - s)));
}

}  // namespace

// After the neighbour swap, the byte at 1-based position i is XORed with (k mod 256 + i) mod 256,
// then rotated right by (i + k mod 2483) mod 8. For k = 300 and i = 1, the byte is XORed with 45
// and rotated by 5.
std::string ScrambleText(const std::string& text, long long k) {
  std::string s = text;
  SwapNeighbours(s);
  const long long k256 = PositiveMod(k, 256), kShift = PositiveMod(k, 2483);
  for (size_t i = 1; i <= s.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(s[i - 1]) ^ static_cast<unsigned char>((k256 + i) % 256);
    s[i - 1] = static_cast<char>(RotateRight(b, static_cast<unsigned>((i + kShift) % 8)));
  }
  return s;
}

// Undoes ScrambleText step by step in reverse order: rotate left, then XOR, then the neighbour
// swap. The swap undoes itself for a text of the same length.
std::string UnscrambleText(const std::string& text, long long k) {
  std::string s = text;
  const long long k256 = PositiveMod(k, 256), kShift = PositiveMod(k, 2483);
  for (size_t i = 1; i <= s.size(); ++i) {
    unsigned char b = RotateLeft(static_cast<unsigned char>(s[i - 1]), static_cast<unsigned>((i + kShift) % 8));
    s[i - 1] = static_cast<char>(b ^ static_cast<unsigned char>((k256 + i) % 256));
  }
  SwapNeighbours(s);
  return s;
}

THttpCookie::THttpCookie(TComponent* owner) : TComponent(owner), EncryptionKey(DefaultSessionKey()) {}

// CookieName follows Name only while the two match ignoring case, so a cookie name set apart from
// Name is kept.
void THttpCookie::SetName(const std::string& name) {
  if (SameText(CookieName, Name)) CookieName = name;
  Name = name;
}

namespace {

// A key that reads as a positive decimal number selects the scrambling with
// that number; any other key is a cipher key.
std::string CookieCipher(const std::string& key, const std::string& value, bool encrypt) {
  // A key of "17" scrambles with 17. A key that is empty, zero, negative or not a number gets 0
  // and goes to the cipher.
  long long k = StrToIntDef(Trim(key), 0);
  if (k > 0) return encrypt ? ScrambleText(value, k) : UnscrambleText(value, k);
  TBlowFish cipher;
  cipher.Key = key;
  // Every call builds a new cipher with the same IV, so Decipher reverses Encipher for the same
  // key.
  cipher.IV = TBlowFish::kDefaultIV;
  return encrypt ? cipher.Encrypt(value) : cipher.Decrypt(value);
}

}  // namespace

std::string THttpCookie::Encipher(const std::string& value) const { return CookieCipher(EncryptionKey, value, true); }

std::string THttpCookie::Decipher(const std::string& value) const { return CookieCipher(EncryptionKey, value, false); }

void THttpCookie::SetCookieValue(const std::string& value, TDateTime expires) {
  if (GlobalEngine == nullptr) return;  // cookies exist only while a request runs
  std::string v = value;
  // With Encrypted set but an empty key, the value goes out unenciphered. URL encoding comes after
  // enciphering, so any byte the cipher produces survives the header.
  if (Encrypted && !EncryptionKey.empty()) v = Encipher(v);
  GlobalEngine->SetCookie(Trim(CookieName), UrlEncode(v), expires, Secure, Trim(Path), Trim(Domain));
}

std::string THttpCookie::GetCookieValue(const std::string& def) {
  if (GlobalEngine == nullptr) return def;
  // Works in the reverse order of SetCookieValue: URL-decode first, then decipher.
  std::string value = UrlDecode(GlobalEngine->GetCookie(Trim(CookieName), ""));
  if (Encrypted && !EncryptionKey.empty()) value = Decipher(value);
  // A missing cookie and an empty value both give def.
  return value.empty() ? def : value;
}

}  // namespace qv
