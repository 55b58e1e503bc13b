// MD5 (RFC 1321) of a byte string, for the stored form of passwords.
//
// The digest is computed here rather than through a crypto library: a login
// page runs one digest per process, and setting up a general-purpose crypto
// library's algorithm tables costs several times more than the whole page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

inline constexpr size_t kMd5Size = 16;

// Writes the 16 digest bytes of data[0..size) to out.
void Md5Digest(const void* data, size_t size, unsigned char out[kMd5Size]);

// The digest of `data` as the stored form of a password takes it: the 16
// bytes read as four little-endian unsigned 32-bit words, each in decimal
// without leading zeros, joined by "-". Shared by the program and the
// installer, which writes the administrator's digest into conf.xml.
std::string Md5WordsText(const std::string& data);

}  // namespace qv
