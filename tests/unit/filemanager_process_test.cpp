// The file manager in the real program, run as a CGI process in a fixture
// tree: listings of drives and directories with their exact rows, downloads,
// new directories, deletions, uploads whose bodies curl produced, copy and
// move, and hostile input in every parameter that names a place on disk.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>

#include <set>
#include <string>
#include <thread>

#include "tests/unit/cgi_harness.h"

namespace {

using qv::cgitest::FixtureTree;
using qv::cgitest::Request;
using qv::cgitest::Response;
using qv::cgitest::UrlEncode;
namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const char* kFilesTitle = "<title>Files - qv_admin</title>";
const char* kMessage2 = "Error uploading file";
const char* kMessage4 = "No access to the selected command";
const char* kMessage15 = "File / Directory does not exist";
const char* kMessage18 = "This function is deactivated in the light version.";
const char* kDate = "2024-05-02&nbsp;&nbsp;&nbsp;&nbsp;09:14:08";
const std::string kHref = "<a href=\"qv_admin_light.qvc?type=file&actdir=";

std::string Message(const Response& r) {
  size_t at = r.body.find("<div class=\"msg\" role=\"alert\">");
  if (at == std::string::npos) return "<no message area>";
  at += 30;
  return r.body.substr(at, r.body.find("</div>", at) - at);
}

// One data row as the page writes it: the template's cells with their values.
std::string Row(const std::vector<std::string>& v) {
  static const char* kCell[] = {"c-name\" role=\"rowheader", "c-kind", "c-size", "c-date", "c-check", "c-check"};
  static const char* kLabel[] = {nullptr, nullptr, nullptr, nullptr, "Delete", "Copy or move"};
  std::string row = "<tr>\r\n";
  for (size_t k = 0; k < 6; ++k) {
    const std::string value = k < v.size() ? v[k] : "";
    row += std::string("<td class=\"") + kCell[k] + "\"> " + (kLabel[k] ? qv::cgitest::Labelled(kLabel[k], value) : value) +
           " </td>\r\n";
  }
  return row + "</tr>\r\n";
}

// The data rows of a listing page, in order (the header row left out).
std::vector<std::string> DataRows(const std::string& body) {
  std::vector<std::string> rows;
  size_t at = body.find("<table class=\"data files\"");
  if (at == std::string::npos) return rows;
  size_t end = body.find("</table>", at);
  at = body.find("</tr>\r\n", at);  // the header row
  while (at != std::string::npos && at < end) {
    size_t start = body.find("<tr>\r\n", at);
    if (start == std::string::npos || start > end) break;
    size_t stop = body.find("</tr>\r\n", start);
    rows.push_back(body.substr(start, stop + 7 - start));
    at = stop + 7;
  }
  return rows;
}

std::string FileRow(const std::string& actDirEnc, const std::string& name, const std::string& attr,
                    const std::string& size) {
  return Row({"<a href=\"qv_admin_light.qvc?type=file&download=ok&actdir=" + actDirEnc + "&filename=" + name +
                  "\">" + name + "</a>",
              attr, size, kDate, "<input type=\"checkbox\" name=\"delete." + name + "\" value=\"ok\">",
              "<input type=\"radio\" name=\"copymove\" value=\"" + name + "\">"});
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 3; ++i)
    for (int c = 0; c < 256; ++c) s += static_cast<char>(c);
  return s + "\r\n\r\nend";
}

// A multipart body as curl sends it: a tiny listener on loopback takes curl's
// request and keeps its content type and body.
struct Captured {
  std::string contentType, body;
};

Captured CurlForm(const std::vector<std::string>& formArgs) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_EQ(::listen(s, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  Captured cap;
  std::thread listener([&] {
    int c = ::accept(s, nullptr, nullptr);
    std::string data;
    char buf[65536];
    size_t headEnd;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
    }
    std::string head = data.substr(0, headEnd);
    std::string body = data.substr(headEnd + 4);
    size_t length = 0;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string lower = qv::cgitest::LowerCase(line);
      if (lower.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
      if (lower.rfind("content-type:", 0) == 0) cap.contentType = line.substr(line.find_first_not_of(' ', 13));
    }
    while (body.size() < length) {
      ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      body.append(buf, static_cast<size_t>(n));
    }
    cap.body = body;
    const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(c, ok, sizeof ok - 1);
    ::close(c);
  });
  std::string cmd = "curl -s -o /dev/null -H 'Expect:'";
  for (const auto& a : formArgs) cmd += " -F '" + a + "'";
  cmd += " http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  listener.join();
  ::close(s);
  return cap;
}

// A hand-made multipart body, for what no well-behaved client sends.
Captured Multipart(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& fileField,
                   const std::string& fileName, const std::string& content) {
  const std::string b = "----qvboundary7";
  std::string body;
  for (const auto& [name, value] : fields)
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  if (!fileField.empty())
    body += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + fileField + "\"; filename=\"" + fileName +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
  body += "--" + b + "--\r\n";
  return {"multipart/form-data; boundary=" + b, body};
}

class FileManagerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    cookie_ = tree.LogIn();
    ASSERT_FALSE(cookie_.empty());
    Dir("drive_c/data");
    File("drive_c/secret.txt", "top secret");
  }
  // 2024-05-02 09:14:09 UTC, an odd second: listed as 09:14:08.
  void Stamp(const std::string& rel) {
    struct timeval tv[2] = {{1714641249, 0}, {1714641249, 0}};
    ASSERT_EQ(utimes(tree.Path(rel).c_str(), tv), 0) << rel;
  }
  void Dir(const std::string& rel) {
    fs::create_directories(tree.Path(rel));
    Stamp(rel);
  }
  void File(const std::string& rel, const std::string& content) {
    tree.WriteFile(rel, content);
    Stamp(rel);
  }
  Response Get(const std::string& query) const { return tree.Get(query, cookie_); }
  Response Post(const std::vector<std::pair<std::string, std::string>>& fields) const {
    return tree.Post(fields, cookie_);
  }
  Response Send(const Captured& form) const {
    Request r;
    r.method = "POST";
    r.contentType = form.contentType;
    r.body = form.body;
    r.cookie = cookie_;
    return tree.Run(r);
  }
  // A listing request for actDir as the page's own links and forms carry it.
  Response List(const std::string& actDir) const { return Get("type=file&actdir=" + UrlEncode(actDir)); }

  qv::test::ScopedEnv tz_{"TZ", "UTC0"};
  FixtureTree tree;
  std::string cookie_;
};

long long TotalSize(const std::string& dir) {
  struct statvfs v {};
  EXPECT_EQ(statvfs(dir.c_str(), &v), 0);
  return static_cast<long long>(v.f_blocks) * static_cast<long long>(v.f_frsize);
}

std::string Grouped(long long n) {
  std::string d = std::to_string(n), out;
  for (size_t i = 0; i < d.size(); ++i) {
    if (i > 0 && (d.size() - i) % 3 == 0) out += '.';
    out += d[i];
  }
  return out;
}

// ---- listings -----------------------------------------------------------------------------------

TEST_F(FileManagerProcess, TheStartPageListsTheDrives) {
  Dir("drive_d");
  Request req;
  req.method = "POST";
  req.body = "password=quill";
  req.env = {"QV_ADMIN_DRIVES=C=" + tree.Path("drive_c") + ";D=" + tree.Path("drive_d") + ";E=" +
             tree.Path("nowhere")};
  Request get = req;  // the same drives, asked for later with the session
  get.method = "GET";
  get.body.clear();
  get.query = "type=file";
  get.cookie = cookie_;
  // The listing with the session first: the new login replaces that session.
  for (const Response& r : {tree.Run(get), tree.Run(req)}) {
    ASSERT_TRUE(Has(r.body, kFilesTitle)) << r.raw;
    EXPECT_EQ(DataRows(r.body),
              (std::vector<std::string>{
                  Row({kHref + "C:\\\">C:\\</a>", "Drive", Grouped(TotalSize(tree.Path("drive_c")))}),
                  Row({kHref + "D:\\\">D:\\</a>", "Drive", Grouped(TotalSize(tree.Path("drive_d")))})}));
    EXPECT_TRUE(Has(r.body, "<div class=\"path\"></div>"));
    EXPECT_EQ(Message(r), "");
  }
}

TEST_F(FileManagerProcess, ADirectoryListsParentDirectoriesThenFiles) {
  Dir("drive_c/data/reports");
  Dir("drive_c/data/.cache");  // hidden directory: not listed
  File("drive_c/data/s.txt", std::string(999, 's'));
  File("drive_c/data/k.txt", std::string(1000, 'k'));
  File("drive_c/data/.profile", "p");  // hidden file: listed with H
  File("drive_c/data/ro.txt", "r");
  chmod(tree.Path("drive_c/data/ro.txt").c_str(), 0444);
  Stamp("drive_c/data");

  Response r = List("C:\\data\\");
  ASSERT_TRUE(Has(r.body, kFilesTitle)) << r.raw;
  EXPECT_TRUE(Has(r.body, "<div class=\"path\">C:\\data\\</div>"));
  EXPECT_TRUE(Has(r.body, "<input type=\"hidden\" name=\"actdir\" value=\"C%3A\\data\\\">"));
  auto rows = DataRows(r.body);
  ASSERT_EQ(rows.size(), 6u) << r.body;
  EXPECT_EQ(rows[0], Row({kHref + "C%3A\\\">Parent Dir</a>"}));
  EXPECT_EQ(rows[1], Row({kHref + "C%3A\\data\\reports\\\">reports</a>", "Dir", "", kDate,
                          "<input type=\"checkbox\" name=\"delete.reports\" value=\"ok\">"}));
  std::set<std::string> files(rows.begin() + 2, rows.end());
  EXPECT_EQ(files, (std::set<std::string>{FileRow("C%3A\\data\\", "s.txt", "", "999"),
                                          FileRow("C%3A\\data\\", "k.txt", "", "1.000"),
                                          FileRow("C%3A\\data\\", ".profile", "H", "1"),
                                          FileRow("C%3A\\data\\", "ro.txt", "R", "1")}));

  // The drive's top: the parent leads back to the drives.
  rows = DataRows(List("C:\\").body);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Row({kHref + "\">Parent Dir</a>"}));
}

// The shipped shortcut option, "changedir:C:\windows\temp\", URL-encoded once
// in the option and once more by the form.
TEST_F(FileManagerProcess, ShortcutChangesTheDirectory) {
  File("drive_c/windows/temp/t.log", "t");
  Response r = Get("shortcut=" + UrlEncode(UrlEncode("changedir:C:\\windows\\temp\\")));
  auto rows = DataRows(r.body);
  ASSERT_EQ(rows.size(), 2u) << r.raw;
  EXPECT_EQ(rows[0], Row({kHref + "C%3A\\windows\\\">Parent Dir</a>"}));
  EXPECT_TRUE(Has(rows[1], "&filename=t.log\">t.log</a>"));
}

// Whatever actdir holds, the listing is a directory of a drive or the drives:
// never the program's working directory.
TEST_F(FileManagerProcess, ActDirThatLeadsNowhereShowsTheDrives) {
  const std::string drives = Row({kHref + "C:\\\">C:\\</a>", "Drive", Grouped(TotalSize(tree.Path("drive_c")))});
  for (std::string actDir : {"C:\\data\\..\\..\\", "C:\\data\\..\\", "C:\\.\\", "C:\\data\\missing\\", "C:\\data",
                             "..\\", ".\\", "qv_admin_light\\", "\\", "/etc/", "C:/data/", "C:\\data\\\\", "Q:\\"}) {
    Response r = List(actDir);
    ASSERT_TRUE(Has(r.body, kFilesTitle)) << actDir << r.raw;
    EXPECT_EQ(DataRows(r.body), std::vector<std::string>{drives}) << actDir;
    EXPECT_TRUE(Has(r.body, "<div class=\"path\"></div>")) << actDir;
    EXPECT_FALSE(Has(r.body, "qv_admin_light.qvc?type=file&actdir=log")) << actDir;
  }
  // A carriage return cuts the directory: the rest of the value is ignored.
  auto rows = DataRows(List("C:\\data\\\rC:\\windows\\").body);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], Row({kHref + "C%3A\\\">Parent Dir</a>"}));
}

// Names that carry markup, template entries and line breaks reach the page as
// inert text; their links stay URL-encoded.
TEST_F(FileManagerProcess, HostileNamesAreShownAsText) {
  File("drive_c/data/<script>alert(1)<!--x-->", "1");
  File("drive_c/data/%dir%", "2");
  File("drive_c/data/#errorcode#", "3");
  File("drive_c/data/%actdir%x#shortcutoptions#", "4");
  File("drive_c/data/cr\r\nlf", "5");
  Dir("drive_c/data/<b>%dir%");
  Response r = List("C:\\data\\");
  ASSERT_TRUE(Has(r.body, kFilesTitle)) << r.raw;
  // (The page's own script element is "<script src=...".)
  for (const char* raw : {"<script>", "<b>", "<!--x", "%dir%", "#errorcode#", "#shortcutoptions#", "cr\r\nlf"})
    EXPECT_FALSE(Has(r.body, raw)) << raw;
  for (const char* text : {"&#60;script&#62;alert(1)&#60;!--x--&#62;</a>", "&#37;dir&#37;</a>",
                           "&#35;errorcode&#35;</a>", "&#37;actdir&#37;x&#35;shortcutoptions&#35;</a>",
                           "> cr&#13;&#10;lf </td>", "&#60;b&#62;&#37;dir&#37;</a>"})
    EXPECT_TRUE(Has(r.body, text)) << text;
  EXPECT_TRUE(Has(r.body, "&filename=%25dir%25\">"));
  EXPECT_TRUE(Has(r.body, kHref + "C%3A\\data\\%3Cb%3E%25dir%25\\\">"));

  // The directory's own name, shown by the page, is text as well.
  r = List("C:\\data\\<b>%dir%\\");
  EXPECT_TRUE(Has(r.body, "<div class=\"path\">C:\\data\\&#60;b&#62;&#37;dir&#37;\\</div>")) << r.body;
}

// ---- download ----------------------------------------------------------------------------------

TEST_F(FileManagerProcess, DownloadSendsTheExactBytes) {
  const std::string bytes = AllBytes();
  File("drive_c/data/all.bin", bytes);
  for (const Response& r :
       {Get("type=file&download=ok&actdir=C%3A%5Cdata%5C&filename=all.bin"),
        Get("type=file&download=ok&actdir=" + UrlEncode(UrlEncode("C:\\data\\")) + "&filename=all.bin"),
        Get("shortcut=" + UrlEncode(UrlEncode("downloadfile:C:\\data\\all.bin")))}) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.Status(), 200);
    EXPECT_EQ(r.Header("content-type"), "application/octet-stream");
    EXPECT_TRUE(Has(r.Header("content-disposition"), "all.bin")) << r.headers;
    EXPECT_EQ(r.Header("content-length"), std::to_string(bytes.size())) << r.headers;
    EXPECT_TRUE(r.body == bytes) << "body of " << r.body.size() << " bytes differs";
  }

  // A file large enough to be sent in chunks arrives whole as well.
  std::string big;
  for (int i = 0; i < 12000; ++i) big += bytes;  // about 3 MB
  File("drive_c/data/big.bin", big);
  Response r = Get("type=file&download=ok&actdir=C%3A%5Cdata%5C&filename=big.bin");
  EXPECT_EQ(r.Status(), 200);
  EXPECT_TRUE(r.body == big) << "body of " << r.body.size() << " bytes differs";
  // Its length is announced before the first chunk, so that a download cut
  // short shows as such; only one length header goes out.
  EXPECT_EQ(r.Header("content-length"), std::to_string(big.size())) << r.headers;
  const std::string lower = qv::cgitest::LowerCase(r.headers);
  EXPECT_EQ(lower.find("content-length:"), lower.rfind("content-length:")) << r.headers;
}

// The query of the link whose text is `text` on a page ("" when there is none).
static std::string LinkQuery(const std::string& page, const std::string& text) {
  const size_t end = page.find("\">" + text + "</a>");
  if (end == std::string::npos) return "";
  const std::string start = "href=\"qv_admin_light.qvc?";
  const size_t at = page.rfind(start, end);
  return at == std::string::npos ? "" : page.substr(at + start.size(), end - at - start.size());
}

TEST_F(FileManagerProcess, NamesThatADecodingWouldChangeWorkFromLinksAndUploads) {
  // "+" and "%41" read differently after a URL decoding; the request decodes
  // once and the file manager once more.
  Dir("drive_c/x+y");
  File("drive_c/x+y/a+b %41.txt", "plus");
  const std::string dirQuery = LinkQuery(Get("type=file&actdir=C%3A%5C").body, "x+y");
  ASSERT_FALSE(dirQuery.empty());
  Response listing = Get(dirQuery);
  EXPECT_TRUE(Has(listing.body, "C:\\x+y\\")) << listing.body;
  const std::string fileQuery = LinkQuery(listing.body, "a+b &#37;41.txt");
  ASSERT_FALSE(fileQuery.empty()) << listing.body;
  Response download = Get(fileQuery);
  EXPECT_EQ(download.Status(), 200);
  EXPECT_EQ(download.body, "plus");

  // An uploaded file keeps the name the browser sent; browsers write only '"'
  // (and CR, LF) as "%22" ("%0D", "%0A").
  tree.WriteFile("upload-src/local.bin", "up");
  Captured form = CurlForm({"type=file", "actdir=C%3A\\data\\",
                            "upload_input=@" + tree.Path("upload-src/local.bin") + ";filename=C++ 100%41.txt",
                            "upload=ok"});
  EXPECT_EQ(Message(Send(form)), "");
  EXPECT_EQ(tree.ReadFile("drive_c/data/C++ 100%41.txt"), "up");
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"type", "file"}, {"actdir", "C%3A\\data\\"}, {"upload", "ok"}};
  EXPECT_EQ(Message(Send(Multipart(fields, "upload_input", "q%22x%22.txt", "q"))), "");
  EXPECT_EQ(tree.ReadFile("drive_c/data/q\"x\".txt"), "q");
}

TEST_F(FileManagerProcess, DownloadRefusesWhatIsNotAFileOfTheDirectory) {
  File("drive_c/data/a.txt", "a");
  Dir("drive_c/data/sub");
  struct Case {
    std::string query;
    const char* message;
  } cases[] = {
      {"filename=missing.txt", kMessage15},
      {"filename=sub", kMessage15},  // a directory is no file
      {"filename=", kMessage4},
      {"filename=..%2Fsecret.txt", kMessage4},
      {"filename=..%5Csecret.txt", kMessage4},
      {"filename=%252E%252E%252Fsecret.txt", kMessage4},  // decoded twice on its way
      {"filename=..", kMessage4},
      {"filename=%2Fetc%2Fpasswd", kMessage4},
      {"filename=a.txt%0D%0Ab", kMessage4},
      {"filename=a.txt&filename=secret.txt", kMessage4},  // two values, joined by CR LF
  };
  for (const auto& c : cases) {
    Response r = Get("type=file&download=ok&actdir=C%253A%255Cdata%255C&" + c.query);
    ASSERT_TRUE(Has(r.body, kFilesTitle)) << c.query << r.raw;
    EXPECT_EQ(Message(r), c.message) << c.query;
    EXPECT_FALSE(Has(r.body, "top secret"));
    EXPECT_EQ(r.Header("content-type"), "text/html");
    EXPECT_EQ(DataRows(r.body).size(), 3u) << c.query;  // the listing of C:\data\ follows
  }
  // Out of the drive through actdir: no directory, so no file.
  for (const char* actDir : {"C:\\data\\..\\", "C:\\data\\..\\..\\", "..\\", ""}) {
    Response r = Get("type=file&download=ok&actdir=" + UrlEncode(UrlEncode(actDir)) + "&filename=secret.txt");
    EXPECT_EQ(Message(r), kMessage15) << actDir;
    EXPECT_FALSE(Has(r.body, "top secret")) << actDir;
  }
  Response r = Get("shortcut=" + UrlEncode(UrlEncode("downloadfile:C:\\data\\..")));
  EXPECT_EQ(Message(r), kMessage4);
}

TEST_F(FileManagerProcess, DevicesAndPipesAreNoDownloads) {
  // A device has no end (its content would fill the memory) and opening a
  // pipe waits for a writer: both are refused at once, with the listing.
  ASSERT_EQ(::mkfifo(tree.Path("drive_c/data/pipe").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", tree.Path("drive_c/data/zero"));
  File("drive_c/data/real.txt", "bytes");
  fs::create_symlink("real.txt", tree.Path("drive_c/data/link.txt"));
  for (const char* name : {"pipe", "zero"}) {
    Response r = Get(std::string("type=file&download=ok&actdir=C%253A%255Cdata%255C&filename=") + name);
    EXPECT_EQ(Message(r), kMessage4) << name;
    EXPECT_TRUE(Has(r.body, kFilesTitle)) << name;
  }
  // A link to a plain file is a download of that file.
  Response r = Get("type=file&download=ok&actdir=C%253A%255Cdata%255C&filename=link.txt");
  EXPECT_EQ(r.body, "bytes");
}

// ---- new directory ------------------------------------------------------------------------------

TEST_F(FileManagerProcess, MakeDirectory) {
  Response r = Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"dir_input", "new dir"}, {"mkdir", "ok"}});
  EXPECT_TRUE(fs::is_directory(tree.Path("drive_c/data/new dir")));
  EXPECT_EQ(Message(r), "");
  EXPECT_TRUE(Has(r.body, kHref + "C%3A\\data\\new+dir\\\">new dir</a>")) << r.body;

  // An image button counts as pressed too.
  Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"dir_input", "second"}, {"mkdir.x", "4"}});
  EXPECT_TRUE(fs::is_directory(tree.Path("drive_c/data/second")));

  // A name that exists ends the request with the error page.
  r = Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"dir_input", "second"}, {"mkdir", "ok"}});
  EXPECT_TRUE(Has(r.body, "Unhandled Exception: I/O error")) << r.raw;
  EXPECT_FALSE(Has(r.body, kFilesTitle));
}

TEST_F(FileManagerProcess, MakeDirectoryTakesOneNameOnly) {
  for (std::string name : {"../escape", "..\\escape", "..", ".", "a/b", "a\\b", "x\r\ny", "/tmp/qv_fm_abs", ""}) {
    Response r = Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"dir_input", name}, {"mkdir", "ok"}});
    EXPECT_EQ(Message(r), kMessage4) << name;
  }
  EXPECT_TRUE(fs::is_empty(tree.Path("drive_c/data")));
  EXPECT_FALSE(fs::exists(tree.Path("drive_c/escape")));
  EXPECT_FALSE(fs::exists(tree.Path("escape")));
  EXPECT_FALSE(fs::exists("/tmp/qv_fm_abs"));
  // No directory to make it in (the drives are shown): refused, not made in the working directory.
  Response r = Post({{"type", "file"}, {"actdir", "C%3A\\data\\..\\"}, {"dir_input", "stray"}, {"mkdir", "ok"}});
  EXPECT_EQ(Message(r), kMessage15);
  EXPECT_FALSE(fs::exists(tree.Path("stray")));
}

// ---- delete ----------------------------------------------------------------------------------------

TEST_F(FileManagerProcess, DeleteTickedFilesAndEmptyDirectories) {
  File("drive_c/data/a.txt", "a");
  File("drive_c/data/A.txt", "A");  // a twin that differs in case only
  File("drive_c/data/keep.txt", "k");
  File("drive_c/data/x y+z.txt", "x");
  Dir("drive_c/data/empty");
  Response r = Post({{"type", "file"},
                     {"actdir", "C%3A\\data\\"},
                     {"delete.a.txt", "ok"},
                     {"delete.x+y%2Bz.txt", "ok"},
                     {"delete.empty", "ok"},
                     {"delete..", "ok"},
                     {"delete...", "ok"},
                     {"delete", "ok"}});
  EXPECT_EQ(Message(r), "") << r.raw;
  EXPECT_FALSE(tree.Exists("drive_c/data/a.txt"));
  EXPECT_FALSE(tree.Exists("drive_c/data/x y+z.txt"));
  EXPECT_FALSE(tree.Exists("drive_c/data/empty"));
  EXPECT_TRUE(tree.Exists("drive_c/data/A.txt"));
  EXPECT_TRUE(tree.Exists("drive_c/data/keep.txt"));
  EXPECT_TRUE(tree.Exists("drive_c/secret.txt"));
  EXPECT_EQ(DataRows(r.body).size(), 3u);  // parent, A.txt, keep.txt

  // The shortcut deletes one file; a missing one is no error.
  Get("shortcut=" + UrlEncode(UrlEncode("deletefile:C:\\data\\keep.txt")));
  EXPECT_FALSE(tree.Exists("drive_c/data/keep.txt"));
  r = Get("shortcut=" + UrlEncode(UrlEncode("deletefile:C:\\data\\gone.txt")));
  EXPECT_EQ(Message(r), "");
  r = Get("shortcut=" + UrlEncode(UrlEncode("deletefile:C:\\data\\..")));
  EXPECT_EQ(Message(r), kMessage4);
  EXPECT_TRUE(tree.Exists("drive_c/data"));
}

TEST_F(FileManagerProcess, DeleteRemovesLinksNotWhatTheyLeadTo) {
  // A link to a directory is listed as a directory and a link that leads
  // nowhere as a file: ticked, each goes, and what a link led to stays.
  File("drive_c/target/inner.txt", "i");
  File("drive_c/data/after.txt", "a");
  fs::create_directory_symlink("../target", tree.Path("drive_c/data/dirlink"));
  fs::create_symlink("/nonexistent/qv", tree.Path("drive_c/data/dangling"));
  Response r = Post({{"type", "file"},
                     {"actdir", "C%3A\\data\\"},
                     {"delete.dirlink", "ok"},
                     {"delete.dangling", "ok"},
                     {"delete.after.txt", "ok"},
                     {"delete", "ok"}});
  EXPECT_EQ(Message(r), "") << r.raw;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("drive_c/data/dirlink"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("drive_c/data/dangling"))));
  EXPECT_FALSE(tree.Exists("drive_c/data/after.txt"));
  EXPECT_TRUE(tree.Exists("drive_c/target/inner.txt"));
  EXPECT_EQ(DataRows(r.body).size(), 1u);  // the parent only
}

TEST_F(FileManagerProcess, DeleteOfANonEmptyDirectoryEndsWithTheErrorPage) {
  File("drive_c/data/full/inner.txt", "i");
  Response r = Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"delete.full", "ok"}, {"delete", "ok"}});
  EXPECT_TRUE(Has(r.body, "Unhandled Exception: I/O error")) << r.raw;
  EXPECT_TRUE(tree.Exists("drive_c/data/full/inner.txt"));
}

// ---- upload -------------------------------------------------------------------------------------------

TEST_F(FileManagerProcess, UploadFromCurlCreatesAndReplaces) {
  const std::string bytes = AllBytes();
  tree.WriteFile("upload-src/local.bin", bytes);
  File("drive_c/data/up.bin", "old content");
  Captured form = CurlForm({"type=file", "actdir=C%3A\\data\\",
                            "upload_input=@" + tree.Path("upload-src/local.bin") + ";filename=up.bin",
                            "upload=ok"});
  ASSERT_TRUE(Has(form.contentType, "multipart/form-data; boundary=")) << form.contentType;
  Response r = Send(form);
  EXPECT_EQ(Message(r), "") << r.raw;
  EXPECT_TRUE(tree.ReadFile("drive_c/data/up.bin") == bytes);
  EXPECT_TRUE(Has(r.body, "&filename=up.bin\">up.bin</a>"));
  EXPECT_TRUE(!fs::exists(tree.Path("Temp")) || fs::is_empty(tree.Path("Temp")));

  // A new name; the browser's full path is cut to its file name.
  Captured second = CurlForm({"type=file", "actdir=C%3A\\data\\",
                              "upload_input=@" + tree.Path("upload-src/local.bin") + ";filename=C:\\Users\\me\\n.bin",
                              "upload=ok"});
  r = Send(second);
  EXPECT_EQ(Message(r), "") << r.raw;
  EXPECT_TRUE(tree.ReadFile("drive_c/data/n.bin") == bytes);

  // A name taken by a directory cannot be replaced: message 2, the directory
  // stays, and nothing of the received file is left behind.
  Dir("drive_c/data/taken");
  File("drive_c/data/taken/inside.txt", "in");
  Captured third = CurlForm({"type=file", "actdir=C%3A\\data\\",
                             "upload_input=@" + tree.Path("upload-src/local.bin") + ";filename=taken", "upload=ok"});
  EXPECT_EQ(Message(Send(third)), kMessage2);
  EXPECT_EQ(tree.ReadFile("drive_c/data/taken/inside.txt"), "in");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(tree.Path("drive_c/data"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"n.bin", "taken", "up.bin"}));
  EXPECT_TRUE(!fs::exists(tree.Path("Temp")) || fs::is_empty(tree.Path("Temp")));
}

TEST_F(FileManagerProcess, UploadRefusesForeignNamesAndFiles) {
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"type", "file"}, {"actdir", "C%3A\\data\\"}, {"upload", "ok"}};
  // Names that are no single entry of the directory.
  for (std::string name : {"../evil.txt", "..", "sub/evil.txt", "/tmp/qv_fm_evil.txt", "a\x01.txt"}) {
    Response r = Send(Multipart(fields, "upload_input", name, "evil"));
    EXPECT_EQ(Message(r), kMessage4) << name;
  }
  EXPECT_FALSE(tree.Exists("drive_c/evil.txt"));
  EXPECT_FALSE(fs::exists("/tmp/qv_fm_evil.txt"));
  EXPECT_TRUE(fs::is_empty(tree.Path("drive_c/data")));

  // A client-sent temporary file name: only the engine's own file is moved.
  const std::string secret = tree.Path("drive_c/secret.txt");
  auto spoof = fields;
  spoof.push_back({"upload_input", "stolen.txt"});
  spoof.push_back({"upload_input_FILENAME", secret});
  Response r = Send(Multipart(spoof, "", "", ""));
  EXPECT_EQ(Message(r), kMessage2);
  spoof.back().second = "C:\\secret.txt";
  r = Send(Multipart(spoof, "", "", ""));
  EXPECT_EQ(Message(r), kMessage2);
  // The spoofed field beside a real file: whichever value the program reads,
  // the secret stays where it is.
  auto mixed = fields;
  mixed.push_back({"upload_input_FILENAME", secret});
  r = Send(Multipart(mixed, "upload_input", "real.txt", "real"));
  EXPECT_EQ(tree.ReadFile("drive_c/secret.txt"), "top secret");
  EXPECT_FALSE(Has(tree.ReadFile("drive_c/data/real.txt"), "top secret"));
  EXPECT_FALSE(tree.Exists("drive_c/data/stolen.txt"));

  // No file chosen.
  r = Send(Multipart(fields, "upload_input", "", ""));
  EXPECT_EQ(Message(r), kMessage2);
  // No directory to put it in: not the working directory.
  auto nowhere = fields;
  nowhere[1].second = "C%3A\\data\\..\\";
  r = Send(Multipart(nowhere, "upload_input", "stray.txt", "s"));
  EXPECT_EQ(Message(r), kMessage15);
  EXPECT_FALSE(tree.Exists("stray.txt"));
}

// ---- copy and move -------------------------------------------------------------------------------

TEST_F(FileManagerProcess, CopyAndMoveAreDeactivated) {
  File("drive_c/data/a.txt", "a");
  std::vector<Response> answers = {
      Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"copymove", "a.txt"}, {"copy", "ok"}}),
      Post({{"type", "file"}, {"actdir", "C%3A\\data\\"}, {"copymove", "a.txt"}, {"move", "ok"}}),
      Get("shortcut=" + UrlEncode(UrlEncode("copyfile:C:\\data\\a.txt"))),
      Get("shortcut=" + UrlEncode(UrlEncode("movefile:C:\\data\\a.txt")))};
  for (const Response& r : answers) {
    EXPECT_TRUE(Has(Message(r), kMessage18)) << r.raw;
    EXPECT_EQ(DataRows(r.body).size(), 2u);  // the listing follows
  }
  EXPECT_EQ(tree.ReadFile("drive_c/data/a.txt"), "a");
  EXPECT_EQ(std::distance(fs::directory_iterator(tree.Path("drive_c/data")), fs::directory_iterator()), 1);
}

}  // namespace
