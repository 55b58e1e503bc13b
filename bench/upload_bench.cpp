// In-process parse throughput of a multipart upload: a 256 MiB file part (and,
// for the accumulator's path, a 16 MiB text field) fed through ProcessUpload in
// the reader's reads of kUploadReadChunk bytes. The floor is the same body
// copied through the same reads and the same buffer into a discarding stream
// in buffer-sized pieces: what any parser must do at least. A body of many
// small fields (a long form) shows the cost per part: it should take about
// as long per byte as one large field, not grow with the buffer's size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/HFileUp.h"

using namespace qv;

namespace {

const std::string kBoundary = "----WebKitFormBoundaryT2JPCeQkjBDAeW0E";

// Random bytes without a "-" in them, so the boundary never occurs by chance,
// with the usual sprinkling of line ends.
std::string Payload(size_t n) {
  std::mt19937_64 rng(42);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i += 8) {
    uint64_t r = rng();
    for (size_t j = 0; j < 8 && i + j < n; ++j) {
      char c = static_cast<char>(r >> (8 * j));
      s[i + j] = c == '-' ? '+' : c;
    }
  }
  return s;
}

const std::string& Body(bool file, size_t size) {
  static std::string fileBody, fieldBody;
  std::string& b = file ? fileBody : fieldBody;
  if (b.empty()) {
    b = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"upload_input\"";
    if (file) b += "; filename=\"big.bin\"\r\nContent-Type: application/octet-stream";
    b += "\r\n\r\n" + Payload(size) + "\r\n--" + kBoundary + "--\r\n";
  }
  return b;
}

struct Discard : TStream {
  long long bytes = 0;
  long long Read(void*, long long) override { return 0; }
  long long Write(const void*, long long n) override {
    bytes += n;
    return n;
  }
  long long Position() const override { return bytes; }
  long long Size() const override { return bytes; }
  bool Seek(long long) override { return false; }
};

struct MemoryReader {
  const std::string* body;
  size_t pos = 0;
  long long operator()(void* buffer, long long count) {
    if (pos >= body->size()) return -1;
    long long n = std::min<long long>(count, static_cast<long long>(body->size() - pos));
    std::memcpy(buffer, body->data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  }
};

void Parse(benchmark::State& state, bool file, size_t size) {
  const std::string& body = Body(file, size);
  for (auto _ : state) {
    Discard sink;
    THttpFileUpload upload;
    upload.OnUploadPrepareFile = [&](TObject*, TStringList&, TStream*& out, bool& freeOut, bool&) {
      out = &sink;
      freeOut = false;
    };
    TStringList vars(true);
    MemoryReader reader{&body};
    ProcessUpload(upload, std::ref(reader), static_cast<long long>(body.size()), vars);
    benchmark::DoNotOptimize(vars.Count());
    if (file && sink.bytes != static_cast<long long>(size)) state.SkipWithError("lost bytes");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

// About 16 MiB of 100-byte fields, each with its own header block.
const std::string& SmallFieldsBody() {
  static std::string b;
  if (b.empty()) {
    const std::string value(40, 'v');
    for (int i = 0; b.size() < (16u << 20); ++i)
      b += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i % 1000) + "\"\r\n\r\n" +
           value + "\r\n";
    b += "--" + kBoundary + "--\r\n";
  }
  return b;
}

void BM_UploadSmallFields16MiB(benchmark::State& state) {
  const std::string& body = SmallFieldsBody();
  for (auto _ : state) {
    THttpFileUpload upload;
    TStringList vars(true);
    MemoryReader reader{&body};
    ProcessUpload(upload, std::ref(reader), static_cast<long long>(body.size()), vars);
    benchmark::DoNotOptimize(vars.Count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_UploadFile256MiB(benchmark::State& state) { Parse(state, true, 256u << 20); }
void BM_UploadField16MiB(benchmark::State& state) { Parse(state, false, 16u << 20); }

// The floor: the same reads and the same buffer-sized pieces, no scanning.
void BM_CopyFloor256MiB(benchmark::State& state) {
  const std::string& body = Body(true, 256u << 20);
  static std::vector<char> buffer(kUploadBufferSize);
  const int keep = kUploadGuardZone;
  for (auto _ : state) {
    Discard sink;
    MemoryReader reader{&body};
    int filled = 0;
    for (;;) {
      long long n = reader(buffer.data() + filled, std::min(kUploadReadChunk, kUploadBufferSize - filled));
      if (n <= 0) break;
      filled += static_cast<int>(n);
      if (filled == kUploadBufferSize) {
        sink.Write(buffer.data(), kUploadBufferSize - keep);
        std::memmove(buffer.data(), buffer.data() + kUploadBufferSize - keep, static_cast<size_t>(keep));
        filled = keep;
      }
    }
    sink.Write(buffer.data(), filled);
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

}  // namespace

BENCHMARK(BM_CopyFloor256MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadFile256MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadField16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadSmallFields16MiB)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
