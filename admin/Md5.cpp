/*
 * Computes MD5. Md5Digest runs Compress over each full 64-byte block of the input, then pads the
 * remaining bytes into one or two more blocks in a local buffer. It then writes the four state
 * words out little-endian. Md5WordsText rebuilds those words from the digest bytes and prints them
 * in decimal.
 */
#include "admin/Md5.h"

#include <cstring>

namespace qv {
namespace {

// floor(|sin(i)| * 2^32) for i = 1..64.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Left-rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Every amount in kShift lies between 4 and 23, so 32 - n is never 32 and both shifts are defined.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Compress(uint32_t state[4], const unsigned char block[64]) {
  uint32_t m[16];
  // Each message word is read little-endian from four bytes, whatever the machine's own byte
  // order.
  for (int i = 0; i < 16; ++i)
    m[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
           static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; ++i) {
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (b & d) | (c & ~d); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // Each step rotates the registers: the old d becomes a, and only b takes the newly mixed
    // value.
    b = b + Rotl(a + f + kSine[i] + m[g], kShift[round][i % 4]);
    a = t;
  }
  // The block's result is added to the state it started from rather than stored over it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void Md5Digest(const void* data, size_t size, unsigned char out[kMd5Size]) {
  uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  const auto* p = static_cast<const unsigned char*>(data);
  size_t left = size;
  for (; left >= 64; left -= 64, p += 64) Compress(state, p);

  // The tail, a 1 bit, zeros up to 56 bytes of the last block, and the
  // message length in bits as a little-endian 64-bit number.
  unsigned char tail[128] = {};
  if (left) std::memcpy(tail, p, left);
  tail[left] = 0x80;
  // With 55 tail bytes, 0x80 goes at 55 and the length at 56..63, all in one block. With 56 tail
  // bytes there is no room for the length, so it goes at 120..127 of a second block. A 64-byte
  // input leaves no tail bytes and gets one block of padding only.
  const size_t blocks = left < 56 ? 1 : 2;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) tail[blocks * 64 - 8 + i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < blocks; ++i) Compress(state, tail + 64 * i);

  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) out[4 * w + i] = static_cast<unsigned char>(state[w] >> (8 * i));
}

std::string Md5WordsText(const std::string& data) {
  unsigned char md[kMd5Size];
  Md5Digest(data.data(), data.size(), md);
  std::string out;
  for (int w = 0; w < 4; ++w) {
    uint32_t word = static_cast<uint32_t>(md[4 * w]) | static_cast<uint32_t>(md[4 * w + 1]) << 8 |
                    static_cast<uint32_t>(md[4 * w + 2]) << 16 | static_cast<uint32_t>(md[4 * w + 3]) << 24;
    // Words are joined by "-"; a word whose bytes are 1, 0, 0, 0 prints as "1".
    if (w) out += '-';
    out += std::to_string(word);
  }
  return out;
}

}  // namespace qv
