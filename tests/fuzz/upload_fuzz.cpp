// ProcessUpload over arbitrary bodies. The first input byte picks the sizes of
// the reader's short reads, the second whether the body is cut short of its
// declared length and how the handler treats file parts; the rest is the body.
// The same body is parsed a second time with whole reads: the variables, the
// bytes each file stream received and any error must be the same, since the
// buffer's contents never depend on how the reads were split.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/HFileUp.h"

using namespace qv;

namespace {

struct Outcome {
  std::string variables;
  std::vector<std::string> files;
  std::string error;
  bool result = false;
};

struct CollectStream : TMemoryStream {
  std::vector<std::string>* sink;
  size_t index;
  CollectStream(std::vector<std::string>* s, size_t i) : sink(s), index(i) {}
  long long Write(const void* b, long long n) override {
    (*sink)[index].append(static_cast<const char*>(b), static_cast<size_t>(n));
    return n;
  }
};

Outcome Parse(const std::string& body, long long declared, const std::vector<long long>& reads, uint8_t mode) {
  Outcome o;
  std::vector<std::unique_ptr<TStream>> kept;
  THttpFileUpload upload;
  int part = 0;
  upload.OnUploadPrepareFile = [&](TObject*, TStringList& info, TStream*& out, bool& freeOut, bool& cancel) {
    ++part;
    (void)info.Values("Content-Type");
    o.files.emplace_back();
    if ((mode & 3) == 1 && part % 2 == 0) return;  // no stream: bytes dropped
    auto* s = new CollectStream(&o.files, o.files.size() - 1);
    if (mode & 4) {
      kept.emplace_back(s);  // the handler keeps its stream
      freeOut = false;
    } else {
      freeOut = true;
    }
    out = s;
    if ((mode & 3) == 2 && part == 3) cancel = true;
  };
  size_t pos = 0, turn = 0;
  auto reader = [&](void* buffer, long long count) -> long long {
    if (pos >= body.size()) return -1;
    long long n = reads.empty() ? count : std::min(count, reads[turn++ % reads.size()]);
    n = std::min<long long>(n, static_cast<long long>(body.size() - pos));
    std::memcpy(buffer, body.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  };
  TStringList vars(true);
  try {
    o.result = ProcessUpload(upload, reader, declared, vars, kUploadMinBufferSize);  // small, so inputs fill it
  } catch (const Exception& e) {
    o.error = e.Message();
  }
  o.variables = vars.Text();
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pick = data[0], mode = data[1];
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);
  static const std::vector<long long> patterns[] = {{1}, {2, 7}, {13}, {4095, 1}, {100, 3, 1000}, {4096}, {5, 17}, {}};
  const std::vector<long long>& reads = patterns[pick % 8];
  long long declared = static_cast<long long>(body.size());
  if (mode & 8) declared += 1 + (pick >> 3);    // cut short of its declared length
  if (mode & 16) declared = declared / 2;        // a declared length shorter than the body
  Outcome a = Parse(body, declared, reads, mode);
  Outcome b = Parse(body, declared, {}, mode);
  if (a.variables != b.variables || a.files != b.files || a.error != b.error || a.result != b.result) __builtin_trap();
  return 0;
}
