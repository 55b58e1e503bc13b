// Win-CGI: the profile reader on literal profiles, and the test CGI program
// run as a real process with a profile file as its first argument.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/CGIWEng.h"
#include "tests/unit/process_runner.h"

namespace fs = std::filesystem;
using namespace qv;

namespace {

// One profile text with what the reader should make of it: the server variables looked up by name,
// and the form body it should build.
struct ProfileCase {
  const char* name;
  std::string profile;
  std::map<std::string, std::string> vars;  // expected values ("" = absent)
  std::string body;
};

TEST(WinCGIProfile, Sections) {
  // Each case is read into a fresh profile, so what one case sets cannot leak into the next.
  const ProfileCase cases[] = {
      {"cgi keys with blanks answer their CGI names",
       "[CGI]\r\nRequest Method=POST\r\n  Query String = page=size&x=1 \r\nServer Software=Apache/2.4\r\n",
       {{"REQUEST_METHOD", "POST"}, {"QUERY_STRING", "page=size&x=1"}, {"SERVER_SOFTWARE", "Apache/2.4"}},
       ""},
      {"system and extra headers; section names trimmed, upper-cased, blanks as _",
       "[ System ]\nOutput File=C:\\out.txt\n[extra headers]\nCookie=a=b\n",
       {{"OUTPUT_FILE", "C:\\out.txt"}, {"COOKIE", "a=b"}},
       ""},
      {"accept: the types answered yes, in order",
       "[Accept]\ntext/html=Yes\nimage/gif=no\nimage/png=YES\n[CGI]\nX=1\n",
       {{"HTTP_ACCEPT", "text/html,image/png"}, {"X", "1"}},
       ""},
      {"literal fields are URL-encoded into the body",
       "[Form Literal]\nname=a b&c\nempty=\n",
       {},
       "name=a+b%26c&empty=&"},
      {"a last line without its end is not read",
       "[CGI]\nA=1\nB=2",
       {{"A", "1"}, {"B", ""}},
       ""},
      {"other sections and lines without = are ignored",
       "[Form Huge]\nbig=1 2\n[CGI]\njust text\n=bare\n",
       {{"BIG", ""}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both the case's name and its raw profile text go into any failure message.
    SCOPED_TRACE(c.profile);
    TWinCGIProfile p;
    ReadWinCGIProfile(c.profile, p, nullptr);
    // An expected "" is how B and BIG are checked: the unterminated last line and the [Form Huge]
    // section must leave no value.
    for (const auto& [name, value] : c.vars) EXPECT_EQ(p.serverVariables->Values(name), value) << name;
    EXPECT_EQ(p.body, c.body);
    // hasBody must agree with the body: it is true exactly when some form field was encoded.
    EXPECT_EQ(p.hasBody, !c.body.empty());
  }
}

TEST(WinCGIProfile, ExternalFieldsGoThroughTheReader) {
  std::vector<std::pair<std::string, long long>> asked;
  // The reader records each path and count it is asked for and fails for "missing". Otherwise it
  // answers "v&" plus the count, so the & shows whether the value gets URL-encoded.
  auto reader = [&](const std::string& path, long long count, std::string& value) {
    asked.emplace_back(path, count);
    if (path == "missing") return false;
    value = "v&" + std::to_string(count);
    return true;
  };
  TWinCGIProfile p;
  ReadWinCGIProfile(
      "[Form External]\n"
      "a=C:\\TEMP\\with blank.tmp 12\n"
      "b=missing 3\n"
      "c=nocount\n"
      "d=x 12345678901\n",  // eleven digits
      p, reader);
  // Only a and b reach the reader: c has no count after a blank, and d's eleven-digit count is
  // turned away before any read.
  ASSERT_EQ(asked.size(), 2u);
  // The count is taken after the last blank, so the blank inside the path stays part of the path.
  EXPECT_EQ(asked[0], std::make_pair(std::string("C:\\TEMP\\with blank.tmp"), 12LL));
  // b's failed read drops that field entirely. a's value "v&12" is encoded with & as %26, and each
  // field ends in &.
  EXPECT_EQ(p.body, "a=v%2612&");
}

TEST(WinCGIProfile, ExternalFieldFileReadsItsFirstBytes) {
  fs::path dir = fs::temp_directory_path() / ("qv_wincgi_ext_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // 5004 bytes in all: more than the 4100 asked for first, and less than the 1 << 20 asked for
  // next.
  std::string big(5000, 'x');
  big += "tail";
  std::ofstream(dir / "f", std::ios::binary) << big;
  std::string value;
  // A count below the file size yields just that many leading bytes.
  EXPECT_TRUE(ReadExternalFieldFile((dir / "f").string(), 4100, value));
  EXPECT_EQ(value, big.substr(0, 4100));
  // A count past the end yields the whole file rather than a failure.
  EXPECT_TRUE(ReadExternalFieldFile((dir / "f").string(), 1 << 20, value));
  EXPECT_EQ(value, big);
  // A file that does not exist reports false.
  EXPECT_FALSE(ReadExternalFieldFile((dir / "none").string(), 3, value));
  fs::remove_all(dir);
}

// ---- the program as a Win-CGI process ----------------------------------------------------------

class WinCGIProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory is named by process id and test name, so each test and each concurrent run
    // gets its own.
    dir_ = fs::temp_directory_path() / ("qv_wincgi_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left from an earlier run that had the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the profile and runs the program on it; the response file's text.
  std::string Run(const std::string& profile) {
    // Written in binary so the profile's \r\n endings and unterminated last lines reach the
    // program exactly as given.
    std::ofstream(dir_ / "req.ini", std::ios::binary) << profile;
    // The program gets only PATH and CGI_LOG_DIR in its environment, the test directory as its
    // working directory, and the profile path as its only argument.
    auto r = test::RunProcess(std::string(QV_BINARY_DIR) + "/tests/cgi_echo",
                              {"PATH=/usr/bin:/bin", "CGI_LOG_DIR=" + dir_.string()}, "", 20000, dir_.string(), false,
                              {(dir_ / "req.ini").string()});
    EXPECT_FALSE(r.timedOut);
    // The response is read from the Output File that System() names, not from standard output.
    std::ifstream in(dir_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The [System] section that points the response at dir_/out; Run finds an answer only if the
  // profile includes it.
  std::string System() const {
    return "[System]\r\nOutput File=" + (dir_ / "out").string() + "\r\n";
  }
  fs::path dir_;
};

TEST_F(WinCGIProcess, LiteralFieldsAndTheAcceptList) {
  std::string out = Run("[CGI]\r\nRequest Method=POST\r\nServer Software=Apache/2.4\r\n"
                        "Query String=page=vars\r\n" + System() +
                        "[Accept]\r\ntext/html=Yes\r\ntext/plain=Yes\r\n"
                        "[Form Literal]\r\nnames=HTTP_ACCEPT,REQUEST_METHOD,X_LAST\r\n"
                        "[Extra Headers]\r\nX Last=1");  // no line end: not read
  EXPECT_EQ(out.substr(0, out.find("\r\n")), "Status: 200 OK") << out;
  // After the headers' blank line, the vars page lists each named variable. HTTP_ACCEPT is joined
  // from the Yes types, and X_LAST is empty because its line had no end.
  EXPECT_NE(out.find("\r\n\r\nHTTP_ACCEPT=text/html,text/plain\r\nREQUEST_METHOD=POST\r\nX_LAST=\r\n"), std::string::npos)
      << out;
}

TEST_F(WinCGIProcess, ExternalFieldAndContentFile) {
  // 3000 bytes of 'e' plus the 12-byte marker make 3012 bytes, the count the profile gives.
  std::ofstream(dir_ / "ext", std::ios::binary) << std::string(3000, 'e') << "END-OF-FIELD";
  std::string out = Run("[CGI]\r\nRequest Method=POST\r\nQuery String=page=size\r\n" + System() +
                        "[Form External]\r\ndata=" + (dir_ / "ext").string() + " 3012\r\n");
  // The size page answers the field's length and its last eight characters, which shows the whole
  // file was read.
  EXPECT_NE(out.find("\r\n\r\n3012 OF-FIELD"), std::string::npos) << out;

  // A content file is the body instead.
  std::ofstream(dir_ / "body", std::ios::binary) << "page=size&data=from-the-content-file";
  // Removed so that a second run writing nothing cannot pass on the first run's file.
  fs::remove(dir_ / "out");
  // Content Length 36 is the body file's exact size.
  out = Run("[CGI]\r\nRequest Method=POST\r\nContent Length=36\r\n" + System() + "Content File=" +
            (dir_ / "body").string() + "\r\n[Form Literal]\r\ndata=ignored\r\n");
  // 21 is the length of "from-the-content-file", so the body came from the content file and the
  // [Form Literal] data was not used.
  EXPECT_NE(out.find("\r\n\r\n21 ent-file"), std::string::npos) << out;
}

}  // namespace
