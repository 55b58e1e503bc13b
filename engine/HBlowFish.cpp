#include "engine/HBlowFish.h"

#include <algorithm>
#include <cstring>

#include "engine/Classes.h"

namespace qv {

namespace {
#include "engine/HBlowFishTables.inc"

constexpr int kRounds = 16;
constexpr size_t kPWords = 18;
constexpr size_t kSWords = 4 * 256;

// Zeroing through a volatile pointer: a plain memset before release may be
// dropped by the optimiser, leaving key material in freed memory.
void Wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n--) *b++ = 0;
}

inline uint32_t LoadBE(const unsigned char* b) {
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

inline void StoreBE(uint32_t v, unsigned char* b) {
  b[0] = static_cast<unsigned char>(v >> 24);
  b[1] = static_cast<unsigned char>(v >> 16);
  b[2] = static_cast<unsigned char>(v >> 8);
  b[3] = static_cast<unsigned char>(v);
}
}  // namespace

void TBlowFish::TWipeTables::operator()(uint32_t* words) const {
  Wipe(words, (kPWords + kSWords) * sizeof(uint32_t));
  delete[] words;
}

TBlowFish::TBlowFish() : tables_(new uint32_t[kPWords + kSWords]), p_(tables_.get()), s_(tables_.get() + kPWords) {
  std::memcpy(p_, kBlowFishInitP, sizeof kBlowFishInitP);
  std::memcpy(s_, kBlowFishInitS, sizeof kBlowFishInitS);
  tablesKey_.reserve(kMaxKeyLength);
}

TBlowFish::~TBlowFish() {
  if (!Key.empty()) Wipe(Key.data(), Key.size());
  if (!tablesKey_.empty()) Wipe(tablesKey_.data(), tablesKey_.size());
}

uint32_t TBlowFish::F(uint32_t x) const {
  const uint32_t* s0 = s_;
  const uint32_t* s1 = s_ + 256;
  const uint32_t* s2 = s_ + 512;
  const uint32_t* s3 = s_ + 768;
  return ((s0[x >> 24] + s1[(x >> 16) & 0xFF]) ^ s2[(x >> 8) & 0xFF]) + s3[x & 0xFF];
}

void TBlowFish::EncryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = 0; i < kRounds; i += 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i + 1];
    l ^= F(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  left = r;
  right = l;
}

void TBlowFish::DecryptBlock(uint32_t& left, uint32_t& right) const {
  uint32_t l = left, r = right;
  for (int i = kRounds + 1; i > 1; i -= 2) {
    l ^= p_[i];
    r ^= F(l);
    r ^= p_[i - 1];
    l ^= F(r);
  }
  l ^= p_[1];
  r ^= p_[0];
  left = r;
  right = l;
}

void TBlowFish::SetupKey(const uint8_t* key, size_t length) {
  if (!tablesKey_.empty()) Wipe(tablesKey_.data(), tablesKey_.size());
  tablesKey_.clear();
  std::memcpy(p_, kBlowFishInitP, sizeof kBlowFishInitP);
  std::memcpy(s_, kBlowFishInitS, sizeof kBlowFishInitS);
  if (length == 0) return;
  size_t j = 0;
  for (size_t i = 0; i < kPWords; ++i) {
    uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = (word << 8) | key[j];
      j = (j + 1 == length) ? 0 : j + 1;
    }
    p_[i] ^= word;
  }
  uint32_t l = 0, r = 0;
  for (size_t i = 0; i < kPWords; i += 2) {
    EncryptBlock(l, r);
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (size_t i = 0; i < kSWords; i += 2) {
    EncryptBlock(l, r);
    s_[i] = l;
    s_[i + 1] = r;
  }
}

void TBlowFish::CheckedKeySetup() {
  if (Key.size() < kMinKeyLength || Key.size() > kMaxKeyLength)
    throw Exception("Blowfish keylength out of range");
  if (!tablesKey_.empty() && tablesKey_ == Key) return;
  // Work on a copy so that the caller's Key is never touched, and wipe the
  // copy as soon as the subkeys are derived.
  uint8_t copy[kMaxKeyLength];
  std::memcpy(copy, Key.data(), Key.size());
  SetupKey(copy, Key.size());
  Wipe(copy, sizeof copy);
  // Reserved up front, so the assignment never leaves a copy of the key
  // behind in a released buffer.
  tablesKey_.assign(Key);
}

std::string TBlowFish::Cfb(const std::string& input, bool decrypt) {
  CheckedKeySetup();
  unsigned char reg[kBlockSize] = {};
  const std::string& iv = IV.empty() ? std::string(kDefaultIV) : IV;
  std::memcpy(reg, iv.data(), std::min<size_t>(iv.size(), kBlockSize));

  std::string out(input.size(), '\0');
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data());
  unsigned char* o = reinterpret_cast<unsigned char*>(out.data());
  for (size_t pos = 0; pos < input.size(); pos += kBlockSize) {
    size_t n = std::min<size_t>(kBlockSize, input.size() - pos);
    uint32_t l = LoadBE(reg), r = LoadBE(reg + 4);
    EncryptBlock(l, r);
    unsigned char ks[kBlockSize];
    StoreBE(l, ks);
    StoreBE(r, ks + 4);
    for (size_t i = 0; i < n; ++i) o[pos + i] = static_cast<unsigned char>(in[pos + i] ^ ks[i]);
    // The register takes the cipher bytes: the output when encrypting, the
    // input when decrypting. A short chunk shifts in only its own bytes.
    const unsigned char* fed = decrypt ? in + pos : o + pos;
    std::memmove(reg, reg + n, kBlockSize - n);
    std::memcpy(reg + kBlockSize - n, fed, n);
  }
  Wipe(reg, sizeof reg);
  return out;
}

std::string TBlowFish::Encrypt(const std::string& plain) { return Cfb(plain, false); }
std::string TBlowFish::Decrypt(const std::string& cipher) { return Cfb(cipher, true); }

}  // namespace qv
