#include "engine/HFileUp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string_view>

#include "engine/RequestContext.h"
#include "engine/VariableJoiner.h"
#include "platform/Files.h"
#include "platform/Platform.h"

namespace qv {

// ---- TUploadBuffer ---------------------------------------------------------------------

TUploadBuffer::TUploadBuffer(TUploadReader reader, long long contentLength, int bufferSize)
    : Remaining(contentLength > 0 ? contentLength : 0),
      Data(static_cast<size_t>(std::max(bufferSize, kUploadMinBufferSize))),
      Reader(std::move(reader)) {}

void TUploadBuffer::Compact() {
  int pending = std::max(0, Filled - Position + 1);
  if (Position > 1 && pending > 0) std::memmove(Data.data(), Data.data() + Position - 1, static_cast<size_t>(pending));
  Filled = pending;
  Position = 1;
}

long long TUploadBuffer::Fill() {
  // Moving the unconsumed bytes costs as much as they are long, so they move
  // only once half the buffer lies consumed before them (or when none are
  // left): moved on every call, a body of many small parts would move the
  // whole buffer once or twice per part. Until then the scans work on the
  // bytes from Position on, and the buffer stays at least half full.
  if (Position > Filled || Position - 1 >= Capacity() / 2) Compact();
  return ReadMore();
}

bool TUploadBuffer::MoreToCome() const { return Reader && !inputEnded_ && Remaining > 0; }

long long TUploadBuffer::ReadMore(long long limit) {
  long long total = 0;
  // End of input counts as a failed read: a body shorter than its declared
  // length ends the upload instead of waiting for bytes that never come.
  if (!Reader) inputEnded_ = true;
  while (!inputEnded_ && Filled < Capacity() && Remaining > 0 && total < limit) {
    platform::ProcessMessages();
    long long want = std::min<long long>(kUploadReadChunk, std::min<long long>(Capacity() - Filled, Remaining));
    want = std::min(want, limit - total);
    long long n = Reader(Data.data() + Filled, want);
    if (n > 0) {
      n = std::min(n, want);
      Filled += static_cast<int>(n);
      total += n;
      Remaining -= n;
    } else if (n == 0) {
      platform::Sleep(kUploadRetryDelayMs);
    } else {
      inputEnded_ = true;
    }
  }
  return total;
}

std::string TUploadBuffer::ReadBoundary() {
  const char* start = Data.data() + Position - 1;
  int valid = std::max(0, Filled - Position + 1);
  const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(valid)));
  if (!lf) throw Exception("Fileupload: No boundary");
  std::string boundary(start, lf);
  if (!boundary.empty() && boundary.back() == '\r') boundary.pop_back();
  // A line this long is no boundary a client would send, and scanning with it
  // would pass on almost nothing per buffer.
  if (static_cast<int>(boundary.size()) > kUploadMaxBoundary) throw Exception("Fileupload: No boundary");
  Position += static_cast<int>(lf - start) + 1;
  return boundary;
}

void TUploadBuffer::ReadPartHeaders(TStringList& contentInfo) {
  contentInfo.Clear();
  char* d = Data.data();
  int start = Position - 1;  // 0-based from here on
  int blockStart = start;
  int i = start;
  int quotes = 0;
  std::string key;
  bool blankLine = false;
  // Every valid byte is examined, the last one included: a header block whose
  // final line feed is the buffer's last byte still ends there, so that byte
  // does not become the first byte of the part.
  for (;; ++i) {
    if (i >= Filled) {
      // The block runs on past the bytes at hand: it gets the whole buffer's
      // worth, as a block at the front of the buffer would have had.
      if (Position == 1 || !MoreToCome()) break;
      const int shift = Position - 1;
      Compact();
      start -= shift;
      i -= shift;
      blockStart = 0;
      ReadMore();
      if (i >= Filled) break;
    }
    char c = d[i];
    if (c == '"') {
      d[i] = ' ';  // trimmed away with the blanks around the value
      ++quotes;
      continue;
    }
    if (quotes & 1) continue;  // inside quotes ; : = and line feeds are plain bytes
    if (c == ':' || c == '=') {
      key = Trim(std::string(d + start, d + i));
      start = i + 1;
    } else if (c == ';' || c == '\n') {
      if (c == '\n' && key.empty()) {
        blankLine = true;
        break;
      }
      contentInfo.Add(key + "=" + Trim(std::string(d + start, d + i)));
      start = i + 1;
      key.clear();
    }
  }
  Position = (blankLine ? i + 1 : i) + 1;
  // Once the input has ended nothing is unread any more: a body cut off inside
  // a header block simply ends the upload. That is judged with as much of the
  // body read as when the block stands at the front of the buffer: the part
  // before the block is read first.
  if (contentInfo.Count() == 0 && blockStart > 0 && MoreToCome()) {
    Compact();
    ReadMore(blockStart);
  }
  if (contentInfo.Count() == 0 && Remaining > 0 && !inputEnded_) throw Exception("Fileupload: No FieldInfo");
}

bool TUploadBuffer::ScanPart(const std::string& boundary, std::string& accumulator, bool toStream, TStream* stream) {
  const char* d = Data.data();
  const int base = Position - 1;  // 0-based, the first unconsumed byte; positions below are 0-based in Data
  const int len = static_cast<int>(boundary.size());
  const std::string_view valid(d + base, static_cast<size_t>(std::max(0, Filled - base)));
  const size_t rel = valid.find(boundary);
  const int at = rel == std::string_view::npos ? -1 : base + static_cast<int>(rel);
  // Once no more bytes can come, a boundary anywhere in the valid bytes counts:
  // the closing boundary may sit in the very last bytes of a short final buffer.
  // While more may come, the boundary must leave two bytes after it and lie
  // before the guard zone; otherwise it is looked at again after the next Fill.
  const bool final = Remaining == 0 || inputEnded_;
  // Bytes up to which a full buffer may be passed on when it holds no usable
  // boundary; the rest (boundary length + guard zone) stays for the next Fill
  // so that a boundary straddling the buffer's end is seen whole.
  const int scanLimit = Capacity() - kUploadGuardZone;
  bool found = false;
  if (at >= 0) found = final || (at + 1 < Filled - len && at + 1 < scanLimit);
  int end;  // the bytes passed on are [base, end)
  if (found) {
    int q = at;
    while (q > base && d[q - 1] != '\n') --q;
    if (q > base) {
      --q;                                    // the line feed
      if (q > base && d[q - 1] == '\r') --q;  // and one CR before it
    }
    end = q;
    int j = at + len;
    const void* lf = j < Filled ? std::memchr(d + j, '\n', static_cast<size_t>(Filled - j)) : nullptr;
    Position = lf ? static_cast<int>(static_cast<const char*>(lf) - d) + 2 : Filled + 1;
  } else {
    if (Filled < Capacity() || final) {
      end = Filled;
    } else {
      end = scanLimit - len;
      // Never pass on the CR LF of a boundary that is held back for the next round.
      if (at >= 0) end = std::min(end, at - 2);
      end = std::max(end, base);
    }
    Position = end + 1;
  }
  const int piece = end - base;
  if (piece > 0) {
    if (!toStream)
      accumulator.append(d + base, static_cast<size_t>(piece));
    else if (stream)
      stream->WriteAll(d + base, piece);
  }
  return found;
}

// ---- ProcessUpload ----------------------------------------------------------------------

namespace {

// The stream of the part in progress: freed here when its handler said so,
// however the upload ends (closing boundary, cut-off body, cancel or error).
struct TPartStream {
  TStream* stream = nullptr;
  bool freeStream = false;
  void Release() {
    if (stream && freeStream) delete stream;
    stream = nullptr;
  }
  ~TPartStream() { Release(); }
};

enum class TUploadState { Headers, FileBody, FieldBody };

}  // namespace

bool ProcessUpload(THttpFileUpload& upload, const TUploadReader& reader, long long contentLength,
                   TStringList& variables, int bufferSize) {
  auto buffer = std::make_unique<TUploadBuffer>(reader, contentLength, bufferSize);
  TVariableJoiner joiner(variables);
  // The handler reaches the joiner through the component while the loop runs.
  struct TJoinerSlot {
    THttpFileUpload& upload;
    ~TJoinerSlot() { upload.Variables = nullptr; }
  } slot{upload};
  upload.Variables = &joiner;
  TStringList contentInfo;
  TPartStream out;
  bool cancelUpload = false;
  std::string text;

  buffer->Fill();
  const std::string boundary = buffer->ReadBoundary();
  buffer->Fill();

  TUploadState state = TUploadState::Headers;
  long long got = 0;
  do {
    switch (state) {
      case TUploadState::Headers:
        text.clear();
        out.Release();
        buffer->ReadPartHeaders(contentInfo);
        if (!contentInfo.Values("filename").empty()) {
          state = TUploadState::FileBody;
          if (upload.OnUploadPrepareFile) {
            cancelUpload = false;
            out.freeStream = false;
            if (upload.HandlerReadsVariables) joiner.Flush();
            upload.OnUploadPrepareFile(&upload, contentInfo, out.stream, out.freeStream, cancelUpload);
          }
        } else {
          state = TUploadState::FieldBody;
        }
        break;
      case TUploadState::FileBody:
        if (buffer->ScanPart(boundary, text, true, out.stream)) {
          joiner.Join(contentInfo.Values("Name"), contentInfo.Values("FileName"));
          out.Release();
          state = TUploadState::Headers;
        }
        break;
      case TUploadState::FieldBody:
        if (buffer->ScanPart(boundary, text, false, nullptr)) {
          joiner.Join(contentInfo.Values("Name"), text);
          state = TUploadState::Headers;
        }
        break;
    }
    got = buffer->Fill();
  } while ((got > 0 || buffer->Filled > 0) && !cancelUpload);
  // A part cut off by the end of the body never saw its boundary: its stream is
  // released all the same (out's destructor), and no variable names it.
  return !cancelUpload;
}

// ---- the engine side ------------------------------------------------------------------------

void ReadMultipartInput(THttpEngine& engine) {
  THttpFileUpload upload(&engine);
  if (engine.OnUploadPrepareFile) {
    upload.OnUploadPrepareFile = engine.OnUploadPrepareFile;
  } else {
    // The default handler only adds variables: it adds them through the
    // upload's joiner.
    upload.HandlerReadsVariables = false;
    upload.OnUploadPrepareFile = [&engine, &upload](TObject*, TStringList& contentInfo, TStream*& outStream,
                                                    bool& freeOutStream, bool&) {
      engine.PrepareUploadTempFile(contentInfo, outStream, freeOutStream, upload.Variables);
    };
  }
  TStringList* variables = engine.Variables();
  if (!variables) return;
  // ReadClient blocks until bytes arrive, so nothing read means the input has
  // ended: report that as a failed read.
  auto reader = [&engine](void* buffer, long long count) -> long long {
    long long n = engine.ReadClient(buffer, count);
    return n > 0 ? n : -1;
  };
  ProcessUpload(upload, reader, engine.ContentLength(), *variables);
}

void THttpEngine::DefaultUploadPrepareFile(TObject*, TStringList& contentInfo, TStream*& outStream,
                                           bool& freeOutStream, bool&) {
  PrepareUploadTempFile(contentInfo, outStream, freeOutStream, nullptr);
}

namespace {

// "zn" + up to seven digits + ".tmp": the names PrepareUploadTempFile draws.
bool IsEngineTempName(const std::string& name) {
  if (name.size() < 7 || name.size() > 13 || name.compare(0, 2, "zn") != 0 ||
      name.compare(name.size() - 4, 4, ".tmp") != 0)
    return false;
  for (size_t i = 2; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

void RemoveStaleTempFiles(const std::string& dir, TDateTime now) {
  const TDateTime before = now - kStaleTempFileSeconds / 86400.0;
  platform::SearchRec rec;
  for (bool found = platform::FindFirst(dir + "zn*.tmp", 0, rec); found; found = platform::FindNext(rec))
    if (IsEngineTempName(rec.Name) && rec.Time < before) platform::RemoveFile(dir + rec.Name);
  platform::FindClose(rec);
}

void THttpEngine::PrepareUploadTempFile(TStringList& contentInfo, TStream*& outStream, bool& freeOutStream,
                                        TVariableJoiner* joiner) {
  thread_local std::mt19937 random = [] {
    std::random_device::result_type seed = 0;
    if (!platform::SecureRandom(&seed, sizeof seed)) seed = static_cast<unsigned>(platform::UnixNowMs());
    return std::mt19937(seed);
  }();
  std::uniform_int_distribution<int> draw(0, 8999999);
  const std::string dir = DirBesideProgram(TempDir());
  std::string path;
  do {
    path = dir + "zn" + std::to_string(draw(random)) + ".tmp";
  } while (platform::FileExists(path));
  if (!platform::DirectoryExists(dir)) platform::CreateDir(dir);
  // Once per request, before it adds files of its own: what killed processes
  // left behind goes.
  const RequestContext& ctx = CurrentRequest();
  if (!ctx.tempFiles || ctx.tempFiles->Count() == 0) RemoveStaleTempFiles(dir, platform::Now());

  outStream = new TFileStream(path, TFileStream::Create);
  freeOutStream = true;

  AddRequestTempFile(path);

  const std::string name = contentInfo.Values("Name");
  if (joiner) {
    joiner->Append(name + "_FILENAME=" + path);
    joiner->Append(name + "_CONTENT_TYPE=" + contentInfo.Values("Content-Type"));
  } else if (TStringList* variables = Variables()) {
    variables->Add(name + "_FILENAME=" + path);
    variables->Add(name + "_CONTENT_TYPE=" + contentInfo.Values("Content-Type"));
  }
}

bool THttpEngine::IsRequestTempFile(const std::string& path) const {
  RequestContext& ctx = CurrentRequest();
  if (!ctx.tempFiles) return false;
  // Exact comparison: a path that differs in letter case is another file here.
  const auto& files = ctx.tempFiles->Items();
  return std::find(files.begin(), files.end(), path) != files.end();
}

}  // namespace qv
