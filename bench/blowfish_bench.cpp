// TBlowFish against libcrypto's Blowfish in the same run: bulk CFB throughput
// and the per-call key set-up that every Encrypt/Decrypt pays (a cookie value
// is a few dozen bytes, so the set-up is the whole cost there).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/HBlowFish.h"

namespace {

const std::string kKey = "5D0C3B8E91F2A7460E6B1C9D83F5A2E7";
const std::string kIV = "k4w8p2qz";

std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

void BM_OursCfb(benchmark::State& state) {
  const std::string plain = Payload(static_cast<size_t>(state.range(0)));
  qv::TBlowFish bf;
  bf.Key = kKey;
  for (auto _ : state) benchmark::DoNotOptimize(bf.Encrypt(plain));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same work through libcrypto: key set-up and CFB64 per message.
void BM_LibcryptoCfb(benchmark::State& state) {
  const std::string plain = Payload(static_cast<size_t>(state.range(0)));
  std::string out(plain.size(), '\0');
  for (auto _ : state) {
    BF_KEY key;
    BF_set_key(&key, static_cast<int>(kKey.size()), reinterpret_cast<const unsigned char*>(kKey.data()));
    unsigned char iv[8];
    std::memcpy(iv, kIV.data(), 8);
    int num = 0;
    BF_cfb64_encrypt(reinterpret_cast<const unsigned char*>(plain.data()), reinterpret_cast<unsigned char*>(out.data()),
                     static_cast<long>(plain.size()), &key, iv, &num, BF_ENCRYPT);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_OursCfb)->Arg(32)->Arg(1 << 20);
BENCHMARK(BM_LibcryptoCfb)->Arg(32)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
