// The multipart parser on its own: bodies from real clients, every boundary
// position around the end of the read buffer, short reads, cut-off bodies and
// the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/HFileUp.h"
#include "fileup_test_support.h"
#include "test_env.h"

using namespace qv;
using namespace qv::test;

namespace {

// Hands out a body in reads whose sizes cycle through a pattern; -1 at the end.
struct ChunkReader {
  std::string body;
  std::vector<long long> pattern;
  size_t pos = 0, turn = 0;
  long long operator()(void* buffer, long long count) {
    if (pos >= body.size()) return -1;
    long long n = pattern.empty() ? count : std::min(count, pattern[turn++ % pattern.size()]);
    n = std::min<long long>(n, static_cast<long long>(body.size() - pos));
    std::memcpy(buffer, body.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  }
};

// What one file part's stream received, and whether the parser freed it.
struct PartRecord {
  std::string info;  // ContentInfo as the handler saw it
  std::string bytes;
  bool freed = false;
};

struct RecordingStream : TStream {
  std::shared_ptr<PartRecord> rec;
  explicit RecordingStream(std::shared_ptr<PartRecord> r) : rec(std::move(r)) {}
  ~RecordingStream() override { rec->freed = true; }
  long long Read(void*, long long) override { return 0; }
  long long Write(const void* b, long long n) override {
    rec->bytes.append(static_cast<const char*>(b), static_cast<size_t>(n));
    return n;
  }
  long long Position() const override { return static_cast<long long>(rec->bytes.size()); }
  long long Size() const override { return static_cast<long long>(rec->bytes.size()); }
  bool Seek(long long) override { return false; }
};

// Parses a body with a handler that gives every file part a recording stream
// (freed by the parser). The cases here are laid out around the smallest read
// buffer (16384 bytes), where every edge costs little to reach; the engine's
// own buffer size gets a sweep of its own.
struct Upload {
  TStringList variables{true};
  std::vector<std::shared_ptr<PartRecord>> parts;
  bool result = false;
  bool cancelOnFirstFile = false;
  int bufferSize = kUploadMinBufferSize;

  void Run(const std::string& body, std::vector<long long> pattern = {}, long long contentLength = -1) {
    THttpFileUpload upload;
    upload.OnUploadPrepareFile = [this](TObject* sender, TStringList& info, TStream*& out, bool& freeOut,
                                        bool& cancel) {
      EXPECT_EQ(sender->ClassName(), "THttpFileUpload");
      parts.push_back(std::make_shared<PartRecord>());
      parts.back()->info = info.Text();
      out = new RecordingStream(parts.back());
      freeOut = true;
      cancel = cancelOnFirstFile;
    };
    ChunkReader reader{body, std::move(pattern)};
    long long length = contentLength < 0 ? static_cast<long long>(body.size()) : contentLength;
    result = ProcessUpload(upload, std::ref(reader), length, variables, bufferSize);
  }
  std::string Var(const std::string& name) const { return variables.Values(name); }
};

struct Part {
  Part(std::string n, std::string d, bool f = false, std::string fn = "")
      : name(std::move(n)), data(std::move(d)), file(f), filename(std::move(fn)) {}
  std::string name;
  std::string data;
  bool file;
  std::string filename;
  std::string contentType = "application/octet-stream";
};

// A body as browsers write it: "--" + boundary lines, CR LF everywhere.
std::string Body(const std::string& boundary, const std::vector<Part>& parts) {
  std::string b;
  for (const auto& p : parts) {
    b += "--" + boundary + "\r\n";
    b += "Content-Disposition: form-data; name=\"" + p.name + "\"";
    if (p.file) b += "; filename=\"" + p.filename + "\"\r\nContent-Type: " + p.contentType;
    b += "\r\n\r\n" + p.data + "\r\n";
  }
  return b + "--" + boundary + "--\r\n";
}

}  // namespace

// ---- real clients ----------------------------------------------------------------------

TEST(UploadClients, CurlForm) {
  const qv::test::TempDir temp("qv_fileup_");
  const std::string& dir = temp.Path();
  std::string content = "hello\r\nworld\n";
  content += std::string(40000, 'x') + "\r\n--not a boundary\r\n";
  std::ofstream(dir + "/src.bin", std::ios::binary) << content;
  std::ofstream(dir + "/empty.bin", std::ios::binary).flush();
  std::string body = CurlBody(
      "-F type=file -F tag=one -F tag=two "
      "-F 'upload_input=@src.bin;filename=\"a;b=c.txt\";type=text/plain' "
      "-F 'empty_file=@empty.bin;filename=e.bin' "
      "-F 'empty_input=@empty.bin;filename='",
      dir);
  ASSERT_FALSE(body.empty());
  ASSERT_EQ(body.rfind("--------------------------", 0), 0u) << "curl's boundary line";

  for (std::vector<long long> pattern : {std::vector<long long>{}, {1}, {7, 1000, 3}}) {
    Upload u;
    u.Run(body, pattern);
    EXPECT_TRUE(u.result);
    EXPECT_EQ(u.Var("type"), "file");
    EXPECT_EQ(u.Var("tag"), "one\r\ntwo");
    EXPECT_EQ(u.Var("upload_input"), "a;b=c.txt");
    EXPECT_EQ(u.Var("empty_file"), "e.bin");
    // An empty file name is a plain field: empty value and no stream.
    EXPECT_EQ(u.variables.IndexOfName("empty_input") >= 0, true);
    EXPECT_EQ(u.Var("empty_input"), "");
    EXPECT_EQ(u.variables.Count(), 5);
    ASSERT_EQ(u.parts.size(), 2u);
    EXPECT_EQ(u.parts[0]->info,
              "Content-Disposition=form-data\r\nname=upload_input\r\nfilename=a;b=c.txt\r\n"
              "Content-Type=text/plain\r\n");
    EXPECT_EQ(u.parts[0]->bytes, content);
    EXPECT_EQ(u.parts[1]->bytes, "");
    EXPECT_TRUE(u.parts[0]->freed && u.parts[1]->freed);
  }
}

TEST(UploadClients, ChromiumCapture) {
  // Captured from Chromium by fileup_data/capture-chromium.sh.
  std::string body = ReadFileBytes(QV_SOURCE_DIR "/tests/unit/fileup_data/chromium.body");
  ASSERT_EQ(body.rfind("------WebKitFormBoundary", 0), 0u);
  for (std::vector<long long> pattern : {std::vector<long long>{}, {1}, {13}}) {
    Upload u;
    u.Run(body, pattern);
    EXPECT_EQ(u.Var("type"), "file");
    EXPECT_EQ(u.Var("tag"), "one\r\ntwo");
    EXPECT_EQ(u.Var("upload_input"), "a;b=c %22q%22.txt");
    EXPECT_EQ(u.Var("empty_input"), "");
    EXPECT_EQ(u.variables.Count(), 4);
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_EQ(u.parts[0]->bytes, "hello\r\nworld\n\xc3\xa9");
    EXPECT_NE(u.parts[0]->info.find("Content-Type=text/plain"), std::string::npos);
  }
}

// ---- the boundary at every offset around the buffer's end -------------------------------

// Data that cannot hold a boundary ("--" never occurs) but is full of line
// ends and single hyphens, so that the walk back to the line feed is tested.
std::string SweepData(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    unsigned r = rng() % 16;
    char c = r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? '-' : static_cast<char>(rng() % 256);
    if (c == '-' && i > 0 && s[i - 1] == '-') c = 'a';
    s[i] = c;
  }
  if (n && s[0] == '-') s[0] = 'b';
  if (n && s[n - 1] == '-') s[n - 1] = 'c';  // "-" + "\r\n--" would not contain "--b", but keep clear
  return s;
}

TEST(UploadSweep, BoundaryAtEveryOffsetAroundTheBufferEnd) {
  const std::vector<std::string> boundaries = {
      "", "x", "ab", "1234567", "------------------------f25440319f1aea53", "----WebKitFormBoundaryT2JPCeQkjBDAeW0E",
      std::string(70, 'B')};
  const std::vector<std::vector<long long>> patterns = {{}, {1, 4096}, {37}, {4095, 2}};
  int cases = 0;
  for (const auto& bnd : boundaries) {
    const long long len = static_cast<long long>(bnd.size()) + 2;  // the line's "--"
    for (bool file : {true, false}) {
      for (bool last : {true, false}) {  // closing boundary after the part, or another part
        Part p{"swept", "", file, "f.bin"};
        std::vector<Part> layout = {p};
        if (!last) layout.push_back(Part{"after", "tail"});
        // The first buffer holds the body from its first byte (the bytes
        // before the data are less than half a buffer, so they stay in
        // place). Put the boundary's first byte (after the data and its CR LF)
        // at every index from before the guard zone to past the end of the
        // first and of the second buffer; a full buffer without a boundary
        // passes on up to index 16374 - len, and the second buffer begins
        // there. In the last-part layout with short boundaries the lower
        // indexes also make the first buffer the short final one.
        const std::string empty = Body(bnd, layout);
        const long long dataStart = static_cast<long long>(empty.find("\r\n\r\n")) + 4;
        std::vector<long long> ends = {16384, 16374 - len + 16384};
        for (long long end : ends) {
          for (long long at = end - len - 24; at <= end + 4; ++at) {
            long long size = at - 2 - dataStart;
            layout[0].data = SweepData(static_cast<size_t>(size), static_cast<unsigned>(at));
            std::string body = Body(bnd, layout);
            for (const auto& pattern : patterns) {
              Upload u;
              u.Run(body, pattern);
              ++cases;
              SCOPED_TRACE(::testing::Message() << "boundary length " << len << (file ? " file" : " field")
                                                << (last ? " last" : " then a field") << " data size " << size
                                                << " boundary at " << at);
              ASSERT_TRUE(u.result);
              if (file) {
                ASSERT_EQ(u.parts.size(), 1u);
                ASSERT_EQ(u.parts[0]->bytes.size(), layout[0].data.size());
                ASSERT_EQ(u.parts[0]->bytes, layout[0].data);
                ASSERT_TRUE(u.parts[0]->freed);
                ASSERT_EQ(u.Var("swept"), "f.bin");
              } else {
                ASSERT_EQ(u.Var("swept"), layout[0].data);
              }
              ASSERT_EQ(u.variables.Count(), last ? 1 : 2);
              if (!last) {
                ASSERT_EQ(u.Var("after"), "tail");
              }
            }
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 0);
}

// A short final buffer whose closing boundary starts in the last ten bytes:
// the boundary must end the part and never reach the file.
TEST(UploadSweep, ClosingBoundaryInTheLastBytesOfAShortFinalBuffer) {
  for (std::string bnd : {"x", "ab", "abc", "12345678"}) {
    for (long long total = 16370; total <= 16383; ++total) {
      // total: the bytes from the file's data to the body's end, all of
      // which fit in the buffer that the part's scan starts with.
      Part p{"f", "", true, "f.bin"};
      std::string empty = Body(bnd, {p});
      const long long prefix = static_cast<long long>(empty.find("\r\n\r\n") + 4);
      long long size = total - (static_cast<long long>(empty.size()) - prefix);
      p.data = std::string(static_cast<size_t>(size), 'd');
      std::string body = Body(bnd, {p});
      ASSERT_EQ(static_cast<long long>(body.size()) - prefix, total);
      Upload u;
      u.Run(body);
      SCOPED_TRACE(::testing::Message() << "boundary --" << bnd << " body " << total);
      ASSERT_EQ(u.parts.size(), 1u);
      EXPECT_EQ(u.parts[0]->bytes, p.data);
      EXPECT_EQ(u.Var("f"), "f.bin");
      // A body that stops right after the boundary text ends the part too.
      Upload bare;
      bare.Run(body.substr(0, body.size() - 4));
      ASSERT_EQ(bare.parts.size(), 1u);
      EXPECT_EQ(bare.parts[0]->bytes, p.data);
      EXPECT_EQ(bare.Var("f"), "f.bin");
    }
  }
}

// The engine's own buffer: the same edges around its end, for a browser's
// boundary, with whole and with odd-sized reads.
TEST(UploadSweep, BoundaryAroundTheEndOfTheEnginesBuffer) {
  const std::string bnd = "----WebKitFormBoundaryT2JPCeQkjBDAeW0E";
  const long long len = static_cast<long long>(bnd.size()) + 2;
  const long long full = kUploadBufferSize;
  const std::string base = SweepData(static_cast<size_t>(2 * full), 11);
  for (long long end : {full, full - kUploadGuardZone - len + full}) {
    for (long long at = end - len - 14; at <= end + 2; ++at) {
      Part p{"swept", base.substr(0, static_cast<size_t>(at - 2)), true, "f.bin"};
      if (p.data.back() == '-') p.data.back() = 'c';
      std::string body = Body(bnd, {p, Part{"after", "tail"}});
      for (const std::vector<long long>& pattern : {std::vector<long long>{}, std::vector<long long>{4095, 2}}) {
        Upload u;
        u.bufferSize = kUploadBufferSize;
        u.Run(body, pattern);
        SCOPED_TRACE(::testing::Message() << "boundary at " << at << " reads " << pattern.size());
        ASSERT_EQ(u.parts.size(), 1u);
        ASSERT_EQ(u.parts[0]->bytes, p.data);
        ASSERT_EQ(u.Var("swept"), "f.bin");
        ASSERT_EQ(u.Var("after"), "tail");
      }
    }
  }
}

// ---- behaviour of single parts ---------------------------------------------------------------

TEST(UploadParts, HeaderItemsAndQuotedValues) {
  std::string body =
      "--b\r\n"
      "Content-Disposition: form-data; name=\"up\"; filename=\"C:\\tmp\\a;b=c:d.txt\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "x\r\n"
      "--b--\r\n";
  Upload u;
  u.Run(body);
  ASSERT_EQ(u.parts.size(), 1u);
  EXPECT_EQ(u.parts[0]->info,
            "Content-Disposition=form-data\r\nname=up\r\nfilename=C:\\tmp\\a;b=c:d.txt\r\nContent-Type=text/plain\r\n");
  EXPECT_EQ(u.Var("up"), "C:\\tmp\\a;b=c:d.txt");
  EXPECT_EQ(u.parts[0]->bytes, "x");
}

TEST(UploadParts, EmptyPartsRepeatsAndTheClosingBoundary) {
  Upload u;
  u.Run(Body("zz", {{"a", "1"},
                    {"f", "", true, "empty.txt"},
                    {"a", ""},
                    {"a", "3\r\nline"},
                    {"g", "", true, ""}}));
  EXPECT_TRUE(u.result);
  EXPECT_EQ(u.Var("a"), "1\r\n\r\n3\r\nline");
  EXPECT_EQ(u.Var("f"), "empty.txt");
  EXPECT_EQ(u.Var("g"), "");
  EXPECT_EQ(u.variables.Count(), 3);  // the closing boundary adds nothing
  ASSERT_EQ(u.parts.size(), 1u);     // no handler for the empty file input
  EXPECT_EQ(u.parts[0]->bytes, "");
}

TEST(UploadParts, ReaderThatHasNothingYetIsAskedAgain) {
  std::string body = Body("q", {{"a", "1"}});
  size_t pos = 0;
  int calls = 0;
  THttpFileUpload upload;
  TStringList vars(true);
  auto reader = [&](void* buf, long long count) -> long long {
    if (++calls % 2) return 0;  // nothing yet every other call
    if (pos >= body.size()) return -1;
    long long n = std::min<long long>(count, 5);
    n = std::min<long long>(n, static_cast<long long>(body.size() - pos));
    std::memcpy(buf, body.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  };
  EXPECT_TRUE(ProcessUpload(upload, reader, static_cast<long long>(body.size()), vars));
  EXPECT_EQ(vars.Values("a"), "1");
}

// A header block whose last line feed is the last byte of a full buffer still
// ends there: the line feed does not become the file's first byte.
TEST(UploadParts, HeaderBlockEndingAtTheBufferEnd) {
  for (int shift = -2; shift <= 0; ++shift) {  // blocks longer than the buffer are beyond it
    Part p{"f", "payload", true, ""};
    std::string probe = Body("b", {p});
    size_t headerStart = probe.find("\r\n") + 2;
    size_t headerLen = probe.find("\r\n\r\n") + 4 - headerStart;
    p.filename = std::string(static_cast<size_t>(16384 - static_cast<long long>(headerLen) + shift), 'n');
    std::string body = Body("b", {p, Part{"a", "1"}});
    Upload u;
    u.Run(body);
    SCOPED_TRACE(shift);
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_EQ(u.parts[0]->bytes, "payload");
    EXPECT_EQ(u.Var("f"), p.filename);
    EXPECT_EQ(u.Var("a"), "1");
  }
}

// A long form: many small fields, parsed from wherever they stand in the
// buffer, whose bytes move to the front once half of it is consumed; the
// padding moves the point where they move across a whole part.
TEST(UploadParts, ManySmallFieldsAcrossTheBufferEnd) {
  for (int pad = 0; pad < 90; ++pad) {
    std::vector<Part> parts;
    parts.emplace_back("pad", std::string(static_cast<size_t>(pad), 'p'));
    for (int i = 0; i < 400; ++i) parts.emplace_back("f" + std::to_string(i), std::to_string(i * 7));
    const std::string body = Body("----b", parts);
    for (const std::vector<long long>& pattern : {std::vector<long long>{}, {1000, 1}}) {
      Upload u;
      u.Run(body, pattern);
      SCOPED_TRACE(::testing::Message() << "pad " << pad << " reads of " << (pattern.empty() ? 0 : pattern[0]));
      ASSERT_TRUE(u.result);
      ASSERT_EQ(u.variables.Count(), 401);
      for (int i = 0; i < 400; ++i) ASSERT_EQ(u.Var("f" + std::to_string(i)), std::to_string(i * 7));
    }
  }
}

// A part without header lines in a body longer than the buffer: it is an
// error only while more of the body waits beyond a buffer's worth from the
// block's start, wherever the block stands in the buffer.
TEST(UploadParts, EmptyHeaderBlockNearTheBodysEnd) {
  for (size_t first : {5000u, 9000u}) {
    for (size_t rest : {12000u, 20000u}) {
      const std::string body = "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n" + std::string(first, 'a') +
                               "\r\n--b\r\n\r\n" + std::string(rest, 'r') +
                               "\r\n--b\r\nContent-Disposition: form-data; name=\"z\"\r\n\r\nlast\r\n--b--\r\n";
      const bool beyond = body.size() - body.find("\r\n\r\n", 60) > 16384;
      SCOPED_TRACE(::testing::Message() << "first " << first << " rest " << rest);
      Upload u;
      if (beyond) {
        EXPECT_THROW(u.Run(body), Exception);
        continue;
      }
      u.Run(body);
      EXPECT_TRUE(u.result);
      EXPECT_EQ(u.Var("a"), std::string(first, 'a'));
      EXPECT_EQ(u.Var("z"), "last");
    }
  }
}

// ---- bodies that end early and failures ------------------------------------------------------

TEST(UploadFailures, BodyThatEndsBeforeItsDeclaredLength) {
  std::string data = SweepData(50000, 7);
  std::string full = Body("------------------------f25440319f1aea53", {{"a", "1"}, {"f", data, true, "f.bin"}});
  size_t dataAt = full.find(data);
  struct Case {
    size_t cut;
    const char* what;
  } cases[] = {
      {dataAt + 100, "inside the file data"},
      {dataAt + 20000, "inside the file data, after a full buffer"},
      {dataAt + data.size() + 1, "between the data's CR and LF"},
      {dataAt - 10, "inside the file part's headers"},
      {full.find("\r\n\r\n") + 2, "inside the first part's header block"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Upload u;
    // The declared length is the whole body; the reader ends early.
    u.Run(full.substr(0, c.cut), {1000}, static_cast<long long>(full.size()));
    EXPECT_TRUE(u.result);
    EXPECT_EQ(u.variables.IndexOfName("f"), -1) << "no variable for the unfinished part";
    if (c.cut > dataAt) {
      EXPECT_EQ(u.Var("a"), "1");
      ASSERT_EQ(u.parts.size(), 1u);
      // What arrived was passed on, and the stream was let go.
      EXPECT_EQ(u.parts[0]->bytes, full.substr(dataAt, std::min(data.size() + 1, c.cut - dataAt)));
      EXPECT_TRUE(u.parts[0]->freed);
    }
  }
}

TEST(UploadFailures, Exceptions) {
  struct Case {
    std::string body;
    long long length;  // -1: the body's size
    const char* message;
  } cases[] = {
      {Body("b", {{"a", "1"}}), 0, "Fileupload: No boundary"},  // no CONTENT_LENGTH
      {"", -1, "Fileupload: No boundary"},
      {"--b no line end", -1, "Fileupload: No boundary"},
      {"--" + std::string(9000, 'b') + "\r\n", -1, "Fileupload: No boundary"},
      {"--b\r\n\r\nvalue\r\n--b--\r\n" + std::string(20000, 'e'), -1, "Fileupload: No FieldInfo"},
  };
  for (const auto& c : cases) {
    Upload u;
    try {
      u.Run(c.body, {}, c.length);
      ADD_FAILURE() << "no exception for " << c.body.substr(0, 40);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.body.substr(0, 40);
    }
  }
}

TEST(UploadFailures, HandlerErrorAndCancelReleaseTheStream) {
  std::string body = Body("b", {{"f", "data", true, "f.bin"}, {"a", "1"}});
  {
    Upload u;
    u.cancelOnFirstFile = true;
    u.Run(body);
    EXPECT_FALSE(u.result);
    EXPECT_EQ(u.variables.Count(), 0);
    ASSERT_EQ(u.parts.size(), 1u);
    EXPECT_TRUE(u.parts[0]->freed);
  }
  {
    auto rec = std::make_shared<PartRecord>();
    THttpFileUpload upload;
    TStringList vars(true);
    int calls = 0;
    upload.OnUploadPrepareFile = [&](TObject*, TStringList&, TStream*& out, bool& freeOut, bool&) {
      if (++calls == 2) throw Exception("disk full");
      out = new RecordingStream(rec);
      freeOut = true;
    };
    std::string two = Body("b", {{"f", std::string(30000, 'z'), true, "f.bin"}, {"g", "x", true, "g.bin"}});
    ChunkReader reader{two, {}};
    EXPECT_THROW(ProcessUpload(upload, std::ref(reader), static_cast<long long>(two.size()), vars, kUploadMinBufferSize),
                 Exception);
    EXPECT_TRUE(rec->freed);
    EXPECT_EQ(rec->bytes.size(), 30000u);
  }
}
