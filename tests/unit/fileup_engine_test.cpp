// Uploads through the engine: the default temporary files and their variables,
// the request's list of temporary files, the engine's own handler, bodies that
// end early, 64-bit lengths, and the upload test program as a real CGI process
// fed by curl.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include "engine/HFileUp.h"
#include "fileup_test_support.h"
#include "formdata_reference.h"
#include "httpeng_test_support.h"
#include "platform/Files.h"

using namespace qv;
using namespace qv::test;

namespace {

// Every part and the closing line start with "--" and this boundary, and MultipartEnv announces
// the same value in CONTENT_TYPE, so the parser finds the parts only while both use this constant.
const std::string kBoundary = "----WebKitFormBoundaryT2JPCeQkjBDAeW0E";

// Builds one file part. The CR LF after the data belongs to the next delimiter, so the data itself
// may hold CR LF, as the first test's "\r\nend" does, as long as it never holds "\r\n--" plus the
// boundary.
std::string FilePart(const std::string& name, const std::string& filename, const std::string& type,
                     const std::string& data) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: " + type + "\r\n\r\n" + data + "\r\n";
}
// A part without a filename, which the parser stores only as a request variable, with no temporary
// file.
std::string FieldPart(const std::string& name, const std::string& value) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// The final delimiter carries a trailing "--", which marks the end of the body.
std::string Closing() { return "--" + kBoundary + "--\r\n"; }

// The length is passed separately from the body, so a test can announce the full size while
// sending fewer bytes. The query string's variables are added after the body's, which the first
// test checks.
std::vector<std::string> MultipartEnv(size_t length, const std::string& query = "") {
  return {"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + kBoundary,
          "CONTENT_LENGTH=" + std::to_string(length), "QUERY_STRING=" + query};
}

// Each test gets its own temporary directory, and uploads land in its "up" subdirectory, which
// later expectations match as "/up/zn".
class UploadEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    engine.AllowedMethods().SetPut(true);
    engine.SetTempDir(dir + "/up");
  }
  // temp must be declared before dir, because members initialise in declaration order and dir
  // reads temp.Path().
  TempDir temp{"qv_engine_test_"};
  const std::string dir = temp.Path();
  MemoryEngine engine;
};

}  // namespace

// 70000 bytes followed by CR LF and "end" test data that contains CR LF but no delimiter. The
// second file is empty and must still get its own temporary file.
TEST_F(UploadEngine, DefaultTemporaryFilesLiveForTheRequest) {
  std::string data = std::string(70000, 'q') + "\r\nend";
  std::string body = FieldPart("type", "file") + FilePart("upload_input", "C:\\tmp\\a;b=c.txt", "text/plain", data) +
                     FilePart("second", "b.bin", "application/octet-stream", "") + Closing();
  std::map<std::string, std::string> seen;
  std::string tempPath, secondPath;
  bool existed = false, ours = false, upperOurs = true, otherOurs = true;
  std::string content;
  // Everything is captured inside the handler, because the temporary files are deleted when the
  // request ends, which the last two expectations confirm.
  engine.OnExecRequest = [&](TObject*) {
    TStringList* v = engine.Variables();
    for (int i = 0; i < v->Count(); ++i) seen[v->Names(i)] = v->ValueFromIndex(i);
    tempPath = engine.GetVariable("upload_input_FILENAME", "");
    secondPath = engine.GetVariable("second_FILENAME", "");
    existed = platform::FileExists(tempPath) && platform::FileExists(secondPath);
    content = ReadFileBytes(tempPath);
    ours = engine.IsRequestTempFile(tempPath) && engine.IsRequestTempFile(secondPath);
    std::string upper = tempPath;
    // An upper-case copy of the same path. It must not count as this request's file, which shows
    // that paths compare exactly.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upperOurs = engine.IsRequestTempFile(upper);
    // A name that fits the temporary-file pattern but was not created by this request.
    otherOurs = engine.IsRequestTempFile(dir + "/up/zn1.tmp");
  };
  // The query's type=query joins the body's type=file, which gives "file\r\nquery".
  engine.Run(MultipartEnv(body.size(), "type=query&x=1"), body);

  EXPECT_EQ(seen["type"], "file\r\nquery") << "query-string variables come after the body's";
  EXPECT_EQ(seen["x"], "1");
  EXPECT_EQ(seen["upload_input"], "C:\\tmp\\a;b=c.txt");
  EXPECT_EQ(seen["upload_input_CONTENT_TYPE"], "text/plain");
  EXPECT_EQ(seen["second"], "b.bin");
  EXPECT_EQ(seen["second_CONTENT_TYPE"], "application/octet-stream");
  // Dots in the directory are escaped so they match literally. The name must be "zn", then one to
  // seven digits, then ".tmp".
  EXPECT_TRUE(std::regex_match(tempPath, std::regex(std::regex_replace(dir, std::regex("[.]"), "\\.") +
                                                    "/up/zn[0-9]{1,7}\\.tmp")))
      << tempPath;
  EXPECT_NE(tempPath, secondPath);
  EXPECT_TRUE(existed);
  EXPECT_EQ(content, data);
  EXPECT_TRUE(ours);
  EXPECT_FALSE(upperOurs) << "paths compare exactly";
  EXPECT_FALSE(otherOurs);
  EXPECT_FALSE(platform::FileExists(tempPath)) << "deleted when the request ended";
  EXPECT_FALSE(platform::FileExists(secondPath));
}

// Relative directories are joined to the program directory using that directory's separator, and
// "." segments drop out: "a\.\b" beside "/srv/qv/" gives "/srv/qv/a/b/". Drive, UNC and slash
// paths stay absolute. Every result ends in a separator.
TEST(DirBesideProgram, BesideTheProgramUnlessAbsolute) {
  struct Case {
    const char* dir;
    const char* programDir;
    const char* out;
  } cases[] = {
      {"Temp", "/srv/www/qv/", "/srv/www/qv/Temp/"},
      {"Temp\\", "/srv/www/qv/", "/srv/www/qv/Temp/"},
      {"a\\.\\b", "/srv/qv/", "/srv/qv/a/b/"},
      {"Temp", "/", "/Temp/"},
      {"C:\\uploads", "/srv/qv/", "C:\\uploads\\"},
      {"\\\\server\\share\\up", "/srv/qv/", "\\\\server\\share\\up\\"},
      {"/var/tmp/qv", "/srv/qv/", "/var/tmp/qv/"},
      {"Temp", "C:\\web\\qv\\", "C:\\web\\qv\\Temp\\"},
      {".\\log", "/srv/qv/", "/srv/qv/log/"},
      {"/tmp/x/./", "/srv/qv/", "/tmp/x/"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirBesideProgram(c.dir, c.programDir), c.out) << c.dir << " " << c.programDir;
}

// "Temp" is relative, so it resolves beside the test binary that ModulePath reports.
TEST_F(UploadEngine, DefaultDirectoryIsCreatedBesideTheProgram) {
  // With the relative default the files go to Temp beside the test program.
  engine.SetTempDir("Temp");
  std::string body = FilePart("f", "a.txt", "text/plain", "abc") + Closing();
  std::string path;
  engine.OnExecRequest = [&](TObject*) { path = engine.GetVariable("f_FILENAME", ""); };
  engine.Run(MultipartEnv(body.size()), body);
  std::string program = ModulePath();
  // rfind with start 0 can only match at position 0, so this is a prefix test on the program's
  // directory plus "/Temp/zn".
  EXPECT_EQ(path.rfind(program.substr(0, program.rfind('/')) + "/Temp/zn", 0), 0u) << path;
  EXPECT_FALSE(platform::FileExists(path));
}

TEST_F(UploadEngine, TheEnginesOwnHandlerReplacesTheDefault) {
  // The raw pointer goes to the handler, and the unique_ptr frees the stream at the end of the
  // test. Because freeOut is false, the engine leaves the stream alone.
  TMemoryStream* kept = new TMemoryStream;
  std::unique_ptr<TMemoryStream> owner(kept);
  std::vector<std::string> infos;
  // This replaces the default handler, so no temporary file is made and f_FILENAME stays empty,
  // which the last expectation checks.
  engine.SetOnUploadPrepareFile([&](TObject* sender, TStringList& info, TStream*& out, bool& freeOut, bool&) {
    EXPECT_EQ(sender->ClassName(), "THttpFileUpload");
    infos.push_back(info.Values("filename"));
    out = kept;
    freeOut = false;  // the handler keeps its stream
  });
  std::string body = FilePart("f", "a.txt", "text/plain", "abc") + Closing();
  std::string tempVar = "unset";
  engine.OnExecRequest = [&](TObject*) { tempVar = engine.GetVariable("f_FILENAME", ""); };
  engine.Run(MultipartEnv(body.size()), body);
  EXPECT_EQ(infos, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(kept->Data(), "abc");
  EXPECT_EQ(tempVar, "");
}

// Each call of the handler records "dir" as it stands at that moment. The second file also sees
// "Dir"="more" joined to "docs", so the later field named "Dir" joined the existing "dir"
// variable.
TEST_F(UploadEngine, HandlersSeeEarlierFieldsAndVariablesJoinAsOneByOne) {
  // The engine's own handler may read the fields that came before its file.
  std::vector<std::string> seenDirs;
  engine.SetOnUploadPrepareFile([&](TObject*, TStringList&, TStream*& out, bool& freeOut, bool&) {
    seenDirs.push_back(engine.GetVariable("dir", "-"));
    out = nullptr;
    freeOut = false;
  });
  std::string body = FieldPart("dir", "docs") + FilePart("f", "a.txt", "text/plain", "abc") + FieldPart("Dir", "more") +
                     FilePart("f", "b.txt", "text/plain", "def") + Closing();
  engine.Run(MultipartEnv(body.size()), body);
  EXPECT_EQ(seenDirs, (std::vector<std::string>{"docs", "docs\r\nmore"}));

  // With the default handler, whose two variables are plain additions, fields
  // named like them still join exactly as adding one variable at a time does.
  engine.SetOnUploadPrepareFile(nullptr);
  // Plain fields named f_FILENAME, F_FILENAME and f_CONTENT_TYPE, before and after the file part,
  // test how they merge with the default handler's variables.
  body = FieldPart("f_FILENAME", "early") + FilePart("f", "a.txt", "text/plain", "x") + FieldPart("F_FILENAME", "late") +
         FieldPart("f", "again") + FieldPart("f_CONTENT_TYPE", "z") + Closing();
  std::vector<std::string> items;
  engine.OnExecRequest = [&](TObject*) { items = engine.Variables()->Items(); };
  engine.Run(MultipartEnv(body.size()), body);
  std::string path;
  // Takes the temporary path out of the item holding "/up/zn", from just after its '=' through
  // ".tmp".
  for (const auto& item : items)
    if (item.find("/up/zn") != std::string::npos) path = item.substr(item.find('=') + 1, item.find(".tmp") + 4 - item.find('=') - 1);
  ASSERT_FALSE(path.empty());
  TStringList expected(true);
  test::AddJoinedOneByOne(expected, "f_FILENAME", "early");
  // The default handler's two variables are added plainly right after the earlier field, and only
  // then comes the file's own name variable "f".
  expected.Add("f_FILENAME=" + path);
  expected.Add("f_CONTENT_TYPE=text/plain");
  test::AddJoinedOneByOne(expected, "f", "a.txt");
  test::AddJoinedOneByOne(expected, "F_FILENAME", "late");
  test::AddJoinedOneByOne(expected, "f", "again");
  test::AddJoinedOneByOne(expected, "f_CONTENT_TYPE", "z");
  EXPECT_EQ(items, expected.Items());
}

// Of the 50000 'z' bytes, the last 30000 bytes of the body are dropped, which removes the closing
// and part of the data.
TEST_F(UploadEngine, BodyCutShortStillDeletesItsTemporaryFile) {
  std::string full = FieldPart("a", "1") + FilePart("f", "big.bin", "application/octet-stream", std::string(50000, 'z')) +
                     Closing();
  std::string cut = full.substr(0, full.size() - 30000);
  std::string path;
  long long size = -1;
  engine.OnExecRequest = [&](TObject*) {
    path = engine.GetVariable("f_FILENAME", "");
    size = static_cast<long long>(ReadFileBytes(path).size());
    EXPECT_EQ(engine.GetVariable("a", ""), "1");
    // The file part never completed, so its name variable "f" was never set, while the complete
    // field "a" was.
    EXPECT_EQ(engine.Variables()->IndexOfName("f"), -1);
  };
  // The announced length is the full size, but only the cut bytes arrive.
  engine.Run(MultipartEnv(full.size()), cut);
  EXPECT_FALSE(path.empty());
  // The temporary file holds everything that arrived after the data began, counted from the first
  // "zzz" to the end of the cut body.
  EXPECT_EQ(size, static_cast<long long>(cut.size() - cut.find("zzz")));
  EXPECT_FALSE(platform::FileExists(path));
}

// Without CONTENT_LENGTH the upload fails, and this is the error message the engine reports.
TEST_F(UploadEngine, MissingContentLengthFailsWithNoBoundary) {
  std::string body = FieldPart("a", "1") + Closing();
  std::string error;
  engine.OnRequestError = [&](TObject*, const Exception& e) { error = e.Message(); };
  engine.Run({"REQUEST_METHOD=POST", "CONTENT_TYPE=multipart/form-data; boundary=" + kBoundary}, body);
  EXPECT_EQ(error, "Fileupload: No boundary");
}

// Lengths above 2 GiB count through: a generated body of 2 GiB + 1 MiB file
// data passes through the parser whole.
TEST(UploadLength, BodiesOver2GiB) {
  // 2<<30 is 2 GiB, so the data is 2147483648 + 1048576 + 3 = 2148532227 bytes, too large for a
  // 32-bit signed length.
  const long long dataSize = (2LL << 30) + (1 << 20) + 3;
  const std::string head = FilePart("f", "huge.bin", "application/octet-stream", "");
  // The head was built with empty data, so its trailing CR LF is dropped here, and suffix puts it
  // back after the data.
  const std::string prefix = head.substr(0, head.size() - 2);  // without the data's CR LF
  const std::string suffix = "\r\n" + Closing();
  const long long total = static_cast<long long>(prefix.size()) + dataSize + static_cast<long long>(suffix.size());
  // The data repeats a 23-byte cycle; `cycle` holds enough of it for any read.
  std::string cycle;
  // Data at offset d is cycle[d % 23], and any read of up to kUploadReadChunk bytes that starts
  // below index 23 stays inside this string.
  for (int i = 0; i < 23 + kUploadReadChunk; ++i) cycle += static_cast<char>('a' + i % 23);
  const long long prefixSize = static_cast<long long>(prefix.size());
  long long pos = 0;
  // Stands in for the request body as a read function. It serves prefix, then generated data, then
  // suffix, and returns -1 once total bytes have been given.
  auto reader = [&](void* buffer, long long count) -> long long {
    char* out = static_cast<char*>(buffer);
    long long n = std::min(count, total - pos);
    if (n <= 0) return -1;
    for (long long done = 0; done < n;) {
      long long dataPos = pos - prefixSize, step;
      if (pos < prefixSize) {
        step = std::min(n - done, prefixSize - pos);
        std::memcpy(out + done, prefix.data() + pos, static_cast<size_t>(step));
      } else if (dataPos < dataSize) {
        // Data steps are limited to kUploadReadChunk so that the memcpy from cycle never runs past
        // its end.
        step = std::min({n - done, dataSize - dataPos, static_cast<long long>(kUploadReadChunk)});
        std::memcpy(out + done, cycle.data() + dataPos % 23, static_cast<size_t>(step));
      } else {
        step = n - done;
        // dataPos - dataSize is the offset into the suffix once the data is done.
        std::memcpy(out + done, suffix.data() + (dataPos - dataSize), static_cast<size_t>(step));
      }
      done += step;
      pos += step;
    }
    return n;
  };
  // An output stream that keeps no data. It only counts the bytes and checks each piece against
  // the cycle at offset bytes % 23.
  struct Counter : TStream {
    const std::string& cycle;
    long long bytes = 0;
    bool inOrder = true;
    explicit Counter(const std::string& c) : cycle(c) {}
    long long Read(void*, long long) override { return 0; }
    long long Write(const void* b, long long n) override {
      // Pieces are at most one buffer; compare them a cycle-aligned chunk at a time.
      const char* p = static_cast<const char*>(b);
      for (long long done = 0; done < n;) {
        long long step = std::min<long long>(n - done, kUploadReadChunk);
        inOrder = inOrder && std::memcmp(p + done, cycle.data() + (bytes + done) % 23, static_cast<size_t>(step)) == 0;
        done += step;
      }
      bytes += n;
      return n;
    }
    long long Position() const override { return bytes; }
    long long Size() const override { return bytes; }
    bool Seek(long long) override { return false; }
  } counter(cycle);
  THttpFileUpload upload;
  upload.OnUploadPrepareFile = [&](TObject*, TStringList&, TStream*& out, bool& freeOut, bool&) {
    out = &counter;
    freeOut = false;
  };
  TStringList vars(true);
  // The 64-bit total is the announced length, and the parser must consume the whole body.
  EXPECT_TRUE(ProcessUpload(upload, reader, total, vars));
  EXPECT_EQ(counter.bytes, dataSize);
  EXPECT_TRUE(counter.inOrder);
  EXPECT_EQ(vars.Values("f"), "huge.bin");
}

// ---- the upload test program as a real CGI process, fed by curl -------------------------------

namespace {

// Variables as a web server would pass them to a CGI program. CONTENT_LENGTH is whatever the
// caller announces, and it may exceed the bytes actually sent.
std::vector<std::string> CgiEnv(const std::string& contentType, size_t length) {
  return {"SERVER_SOFTWARE=Apache/2.4.57 (Debian)", "GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
          "SCRIPT_NAME=/cgi-bin/upload_cgi", "CGI_LOG_DIR=/tmp", "QUERY_STRING=",
          "CONTENT_TYPE=" + contentType, "CONTENT_LENGTH=" + std::to_string(length)};
}

// Hashes with xor-then-multiply per byte and prints 16 hex digits, matching the "fnv=" value the
// program reports for its file.
std::string Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The key must follow a CR LF, so it is found only at the start of a line after the first. Returns
// the text up to the next CR LF, or "<missing>". For example, "\r\ntype=file\r\n" with key "type="
// gives "file".
std::string Field(const std::string& out, const std::string& key) {
  size_t at = out.find("\r\n" + key);
  if (at == std::string::npos) return "<missing>";
  at += 2 + key.size();
  return out.substr(at, out.find("\r\n", at) - at);
}

}  // namespace

TEST(UploadProcess, CurlUploadThroughTheRealProgram) {
  const std::string program = std::string(QV_BINARY_DIR) + "/tests/upload_cgi";
  const TempDir temp("qv_engine_test_");
  const std::string work = temp.Path();
  std::string content;
  // 300000 bytes computed from the index, large enough that the file is written in several pieces.
  for (unsigned i = 0; i < 300000; ++i) content += static_cast<char>((i * 7919u) >> 3);
  std::ofstream(work + "/src.bin", std::ios::binary) << content;
  // curl builds the body. The filename contains ';' and '=', and tag is sent twice.
  std::string body = CurlBody("-F type=file -F tag=one -F tag=two -F 'upload_input=@src.bin;filename=\"x;y=z.bin\"'",
                              work);
  ASSERT_FALSE(body.empty());
  // The body starts with "--" and the boundary, so the boundary is the rest of the first line.
  std::string contentType = "multipart/form-data; boundary=" + body.substr(2, body.find("\r\n") - 2);

  ProcessRun r = RunProcess(program, CgiEnv(contentType, body.size()), body);
  EXPECT_EQ(r.exitCode, 0);
  std::string out = r.out;
  // The program prints CR LF as the text "\r\n", so the two tag values appear joined on one line.
  EXPECT_EQ(Field(out, "tag="), "one\\r\\ntwo");
  EXPECT_EQ(Field(out, "type="), "file");
  EXPECT_EQ(Field(out, "upload_input="), "x;y=z.bin");
  EXPECT_EQ(Field(out, "upload_input_CONTENT_TYPE="), "application/octet-stream");
  std::string path = Field(out, "upload_input_FILENAME=");
  // The program reports the file's size and hash, whether it is a temporary file of the request,
  // and whether the upper-cased path also counts as one.
  EXPECT_EQ(Field(out, "file upload_input_FILENAME "),
            "size=" + std::to_string(content.size()) + " fnv=" + Fnv(content) + " temp=yes upper=no");
  EXPECT_FALSE(platform::FileExists(path)) << "deleted when the request ended";

  // The same body cut short: the program ends at once and removes its file.
  std::string cut = body.substr(0, body.size() / 2);
  ProcessRun c = RunProcess(program, CgiEnv(contentType, body.size()), cut, 10000);
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_EQ(Field(c.out, "upload_input="), "<missing>");
  std::string cutPath = Field(c.out, "upload_input_FILENAME=");
  EXPECT_NE(cutPath, "<missing>");
  // The data begins after the blank line that follows the upload_input headers, so the expected
  // size is everything received after that point.
  size_t dataStart = cut.find("\r\n\r\n", cut.find("name=\"upload_input\"")) + 4;
  EXPECT_EQ(Field(c.out, "file upload_input_FILENAME "),
            "size=" + std::to_string(cut.size() - dataStart) + " fnv=" + Fnv(cut.substr(dataStart)) +
                " temp=yes upper=no");
  EXPECT_FALSE(platform::FileExists(cutPath));
}
