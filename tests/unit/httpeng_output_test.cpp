// The response side: header order and form per server, redirects, WML, the
// debug dump, downloads, cookies, header hygiene, chunked sending and capture.
#include <gtest/gtest.h>

#include "engine/HttpEng.h"
#include "engine/RequestContext.h"
#include "httpeng_test_support.h"

using namespace qv;
using qv::test::MaskDates;
using qv::test::MemoryEngine;

namespace {

// Seventeen bytes long, which is where the `content-length: 17` in the Apache header test comes
// from.
const char kPage[] = "<html>page</html>";

std::string PageWithCookie(const char* software, bool noCache = true) {
  MemoryEngine e;
  e.SetNoCache(noCache);
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite(kPage);
    e.SetCookie("qv_admin", "admin$1", 0, false, "", "");
  });
  return MaskDates(e.Run({std::string("SERVER_SOFTWARE=") + software, "REQUEST_METHOD=GET"}));
}

// The cookie line sits between content-type and content-length, with two blanks after its colon.
// The cache lines come last, after Connection.
TEST(Response, HeaderOrderUnderApache) {
  EXPECT_EQ(PageWithCookie("Apache/2.4.57 (Debian)"),
            "Status: 200 OK\r\n"
            "content-type: text/html\r\n"
            "set-cookie:  qv_admin=admin$1; path=/;\r\n"
            "content-length: 17\r\n"
            "Connection: Keep-Alive\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Expires: DATE\r\n"
            "\r\n"
            "<html>page</html>");
}

// The status line depends on the server software. IIS/3.0 alone gets a full `HTTP/1.1` line.
// IIS/5.0, and any software string that contains apache in any letter case, gets the CGI `Status:`
// form.
TEST(Response, StatusLineFormPerServer) {
  struct Case {
    const char* software;
    const char* firstLine;
  } cases[] = {
      {"Microsoft-IIS/3.0", "HTTP/1.1 200 OK\r\n"},
      {"Microsoft-IIS/5.0", "Status: 200 OK\r\n"},
      {"Microsoft-IIS/3.0 via aPaChE", "Status: 200 OK\r\n"},
  };
  for (const auto& c : cases) {
    std::string out = PageWithCookie(c.software, false);
    EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.firstLine) << c.software;
    // With noCache off no cache lines are sent, whatever the server.
    EXPECT_EQ(out.find("Pragma"), std::string::npos);
  }
}

// Once HttpFlush has sent the headers, the total size is no longer known, so no content-length
// goes out. A header added afterwards has nowhere to go and is absent from the output.
TEST(Response, NoContentLengthAfterAnEarlyFlush) {
  MemoryEngine e;
  e.SetOnExecRequest([&](TObject*) {
    HttpWriteLn("part one");
    HttpFlush();
    HttpWriteLn("part two");
    e.AddHeader("X-Late", "dropped");
  });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache"});
  EXPECT_EQ(out, "Status: 200 OK\r\ncontent-type: text/html\r\n\r\npart one\r\npart two\r\n");
}

// Both redirect forms drop whatever the handler wrote before them. With false, only the 302 status
// and Location are sent, even though SetNoCache(true) would otherwise add the cache lines.
TEST(Response, RedirectSendsOnlyStatusAndLocation) {
  MemoryEngine e;
  e.SetNoCache(true);
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite("discarded");
    HttpRedirect("/x.qvc?type=file", false);
  });
  EXPECT_EQ(e.Run({"SERVER_SOFTWARE=Apache"}),
            "Status: 302 Moved Temporarily\r\nLocation: /x.qvc?type=file\r\n\r\n");

  // With true, a small HTML page with a zero-second META refresh to the target follows the
  // headers. The same engine is reused and only the handler changes.
  e.SetOnExecRequest([&](TObject*) { HttpRedirect("/next", true); });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache"});
  EXPECT_NE(out.find("\r\n\r\n<html><head>\r\n<META HTTP-EQUIV=\"Refresh\" CONTENT=\"0; URL=/next\"></head></html>\r\n"),
            std::string::npos)
      << out;
}

// An Accept header that lists text/vnd.wap.wml switches the content type and puts the XML and
// DOCTYPE prologue in front of the page.
TEST(Response, WmlClientGetsWmlTypeAndPrologue) {
  const std::string wmlPage = "<wml><card><p>hi</p></card></wml>";
  MemoryEngine e;
  e.SetOnExecRequest([&](TObject*) { HttpWrite(wmlPage); });
  std::string wml = e.Run({"SERVER_SOFTWARE=Apache", "HTTP_ACCEPT=text/vnd.wap.wml, */*"});
  // The length counts the prologue, which goes out as part of the body.
  const std::string wmlBody =
      "<?xml version=\"1.0\"?>\r\n"
      "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\r\n"
      "\r\n" + wmlPage;
  EXPECT_EQ(wml, "Status: 200 OK\r\ncontent-type: text/vnd.wap.wml\r\ncontent-length: " +
                     std::to_string(wmlBody.size()) + "\r\nConnection: Keep-Alive\r\n\r\n" + wmlBody);
  // The same engine with an HTML client gets the page as written. It is 33 bytes, which is the
  // length expected here.
  std::string html = e.Run({"SERVER_SOFTWARE=Apache", "HTTP_ACCEPT=text/html"});
  EXPECT_EQ(html, "Status: 200 OK\r\ncontent-type: text/html\r\ncontent-length: 33\r\n"
                  "Connection: Keep-Alive\r\n\r\n" + wmlPage);
  // A page that brings its own XML declaration gets no second one.
  e.SetOnExecRequest([&](TObject*) { HttpWrite("<?xml version=\"1.0\"?><wml></wml>"); });
  // No server software is set here. Only the missing DOCTYPE is checked.
  std::string own = e.Run({"HTTP_ACCEPT=text/vnd.wap.wml"});
  EXPECT_EQ(own.find("<!DOCTYPE"), std::string::npos);
}

// In a header value each CR and each LF becomes a blank, so `a\r\nSet-Cookie: evil=1\nz` is sent
// as `a  Set-Cookie: evil=1 z`. Names that are empty or contain a blank or a colon are dropped,
// while `X-Ok_1!` is kept. Added headers follow content-type and come before content-length.
TEST(Response, HeaderValuesCannotInjectAndBadNamesAreDropped) {
  MemoryEngine e;
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite("x");
    e.AddHeader("X-Name", "a\r\nSet-Cookie: evil=1\nz");
    e.AddHeader("Bad Name", "v");
    e.AddHeader("Bad:Name", "v");
    e.AddHeader("", "v");
    e.AddHeader("X-Ok_1!", "v");
  });
  EXPECT_EQ(e.Run({"SERVER_SOFTWARE=Apache"}),
            "Status: 200 OK\r\ncontent-type: text/html\r\nX-Name: a  Set-Cookie: evil=1 z\r\n"
            "X-Ok_1!: v\r\ncontent-length: 1\r\nConnection: Keep-Alive\r\n\r\nx");
}

// DebugAlways sends the whole answer as text/plain. The dump holds the headers that would have
// gone out, the page, an end marker and three logs: the user log, the client input and the server
// variables.
TEST(Response, DebugDumpShowsHeadersAndLogs) {
  const qv::test::TempDir logDir("qv_engine_test_");
  qv::test::ScopedEnv logEnv("CGI_LOG_DIR", logDir.Path());
  MemoryEngine e;
  e.SetDebugMode(DebugAlways);
  e.SetOnExecRequest([&](TObject*) {
    HttpWrite("body text");
    LogMessage("from the handler");
  });
  // A POST body of `a=1` gives the client-input section something to show.
  std::string out = MaskDates(e.Run({"SERVER_SOFTWARE=Apache", "REQUEST_METHOD=POST", "CONTENT_LENGTH=3"}, "a=1"));
  // The log directory variable is cleared as soon as the request has run.
  logEnv.Unset();
  const std::string head = "Status: 200 OK\r\ncontent-type: text/plain\r\n\r\n";
  ASSERT_EQ(out.substr(0, head.size()), head) << out;
  std::string rest = out.substr(head.size());
  // The automatic headers appear as text, then the page, then the three logs.
  EXPECT_EQ(rest.substr(0, rest.find("body text")),
            "HTTP/1.1 200 OK\r\ncontent-type: text/html\r\ncontent-length: 9\r\nConnection: Keep-Alive\r\n\r\n");
  size_t end = rest.find("body text\r\n(*** END ***)\r\n\r\n(************************)\r\n(***    User Log      ***)\r\n");
  ASSERT_NE(end, std::string::npos) << rest;
  size_t user = rest.find(" : from the handler\r\n", end);
  size_t input = rest.find("(***   Client input   ***)\r\n(************************)\r\na=1\r\n", end);
  // The server variables are listed in name order (CONTENT_LENGTH, REQUEST_METHOD,
  // SERVER_SOFTWARE), not in the order they were given to Run.
  size_t vars = rest.find("(*** Server variables ***)\r\n(************************)\r\nCONTENT_LENGTH=3\r\nREQUEST_METHOD=POST\r\n"
                          "SERVER_SOFTWARE=Apache\r\n");
  EXPECT_NE(user, std::string::npos) << rest;
  EXPECT_NE(input, std::string::npos) << rest;
  EXPECT_NE(vars, std::string::npos) << rest;
  // The user log must come before the client input, and the client input before the variables.
  EXPECT_TRUE(user < input && input < vars);
  // Header lines of the dump are logged too.
  EXPECT_NE(rest.find(" : content-type: text/html\r\n", end), std::string::npos);
}

// Each case gives a requested type, a file name that may carry a backslash path, and a user agent.
// The path is cut at the last backslash. An empty or blank type is taken from the extension, in
// any letter case: `.TXT` gives `text/plain;charset=us-ascii` and `.bin` gives octet-stream. For
// the agent `Mozilla/4.7 [en]` the type becomes `application/binary` and the disposition has no
// `attachment;`, while the MSIE 6 `compatible` string keeps it.
TEST(Response, PrepareDownload) {
  struct Case {
    const char* type;
    const char* file;
    const char* agent;
    const char* expectType;
    const char* expectDisposition;
  } cases[] = {
      {"application/octet-stream", "C:\\data\\report.pdf", "Mozilla/5.0 (X11) Gecko/1", "application/octet-stream",
       "attachment; filename=report.pdf"},
      {"", "notes.TXT", "curl", "text/plain;charset=us-ascii", "attachment; filename=notes.TXT"},
      {"  ", "a.html", "", "text/html", "attachment; filename=a.html"},
      {"", "a.bin", "Opera/9", "application/octet-stream", "attachment; filename=a.bin"},
      {"", "a.bin", "Mozilla/4.7 [en]", "application/binary", "filename=a.bin"},
      {"", "dir\\x.jpg", "Mozilla/4.0 (compatible; MSIE 6.0)", "image/jpeg", "attachment; filename=x.jpg"},
  };
  MemoryEngine e;
  for (const auto& c : cases) {
    std::string type, disposition, encoding;
    e.SetOnExecRequest([&](TObject*) {
      HttpPrepareDownload(c.type, c.file);
      // The headers are read from the request's pending list inside the handler, because they are
      // not sent until the handler returns.
      TStringList& h = *CurrentRequest().pendingHeaders;
      type = h.Values("Content-Type");
      encoding = h.Values("Content-Transfer-Encoding");
      disposition = h.Values("Content-Disposition");
    });
    // One engine serves every case, and each run sets only the user agent.
    e.Run({std::string("HTTP_USER_AGENT=") + c.agent});
    EXPECT_EQ(type, c.expectType) << c.file;
    EXPECT_EQ(encoding, "8bit");
    EXPECT_EQ(disposition, c.expectDisposition) << c.file << " " << c.agent;
  }
}

// The cookie name is trimmed. When the request already carries that cookie under another letter
// case, the incoming spelling is used: ` qv_admin ` becomes `QV_Admin`. An expiry of -1 is written
// as a date 3650 days back. One day ahead gives an expires attribute, while ten seconds ahead
// gives none. The last two arguments add HttpOnly and SameSite.
TEST(Response, SetCookieForms) {
  MemoryEngine e;
  std::vector<std::string> got;
  e.SetOnExecRequest([&](TObject*) {
    TDateTime now = platform::Now();
    e.SetCookie(" qv_admin ", "v", 0, false, "", "");
    e.SetCookie("qv_admin", "v", -1, true, "/cgi", "example.org");
    e.SetCookie("other", "w", now + 1, false, "", "");
    e.SetCookie("other", "w", now + 10.0 / 86400.0, false, "", "");
    e.SetCookie("other", "w", 0, false, "", "", true, "Strict");
    for (const auto& h : CurrentRequest().pendingHeaders->Items()) got.push_back(h);
  });
  // TZ is fixed before the run so that the engine's dates and HttpDate below use the same zone.
  qv::test::ScopedEnv tz("TZ", "UTC0");
  e.Run({"HTTP_COOKIE=QV_Admin=old"});
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "set-cookie= QV_Admin=v; path=/;");
  std::string expired = HttpDate(platform::Now() - 3650);
  EXPECT_EQ(MaskDates(got[1]), "set-cookie= QV_Admin=v; expires=DATE; path=/cgi; domain=example.org; secure;");
  // Only the first 16 characters, the weekday and the date of the HTTP date, are compared, so the
  // clock moving between the handler and this line does not matter.
  EXPECT_EQ(got[1].substr(got[1].find("expires=") + 8, 16), expired.substr(0, 16));
  EXPECT_EQ(MaskDates(got[2]), "set-cookie= other=w; expires=DATE; path=/;");
  EXPECT_EQ(got[3], "set-cookie= other=w; path=/;");
  EXPECT_EQ(got[4], "set-cookie= other=w; path=/; HttpOnly; SameSite=Strict;");
}

// A sink that refuses the first writes of every chunk, or all of them.
class StubbornStream : public TMemoryStream {
 public:
  // Counted down by each refused write; once it reaches zero the next write is taken.
  int refusals = 0;     // refusals left before the next write is taken
  int refuseEach = 0;   // refusals per accepted write
  bool refuseAll = false;
  // A refused write returns 0 bytes. A taken write keeps at most 100 bytes, so the 3000-byte body
  // needs at least 30 accepted writes.
  long long Write(const void* b, long long n) override {
    if (refuseAll) return 0;
    if (refusals > 0) {
      --refusals;
      return 0;
    }
    // Each accepted write re-arms the refusals, so with refuseEach 2 every write that is taken
    // follows two that are refused.
    refusals = refuseEach;
    return TMemoryStream::Write(b, std::min<long long>(n, 100));
  }
};

// Automatic headers and input reading are off, so the sink receives only the body and no input
// stream is needed. The letter pattern lets a lost or repeated piece show up in the comparison.
TEST(Response, SendBufferRetriesAndDropsAStalledChunk) {
  MemoryEngine e;
  e.SetAutoHttpHeader(false);
  e.SetAutoReadInput(false);
  std::string body(3000, 'x');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  e.SetOnExecRequest([&](TObject*) { HttpWrite(body); });

  StubbornStream slow;
  slow.refuseEach = 2;
  e.ProcessRequest(nullptr, &slow, nullptr);
  EXPECT_EQ(slow.Data(), body);

  // A sink that takes nothing loses each chunk after the no-progress time and
  // the send still ends.
  StubbornStream dead;
  dead.refuseAll = true;
  // A 20 ms no-progress limit, so a sink that takes nothing costs little time per chunk.
  e.SetSendNoProgressMs(20);
  int64_t start = platform::MonotonicMs();
  e.ProcessRequest(nullptr, &dead, nullptr);
  EXPECT_EQ(dead.Data(), "");
  EXPECT_LT(platform::MonotonicMs() - start, 5000);  // three chunks after 20 ms each, not 10 s each
}

// A sink that records the size of every write and takes at most `take`
// bytes of each (0: all).
class RecordingStream : public TMemoryStream {
 public:
  // The most bytes one write accepts; 0 means the whole write.
  long long take = 0;
  std::vector<long long> writes;
  long long Write(const void* b, long long n) override {
    writes.push_back(n);
    return TMemoryStream::Write(b, take > 0 ? std::min(n, take) : n);
  }
};

// A 17-byte body, and a body 200 bytes short of 64 KiB, both go out together with their headers in
// a single write. A 100000-byte body goes out as the headers, then 65536 bytes, then the remaining
// 34464. The take-limited cases check only that every byte arrives.
TEST(Response, AShortAnswerLeavesInOneWriteALongOneAfterItsHeaders) {
  struct Case {
    size_t bodySize;
    long long take;
    size_t firstWrites;  // writes expected, 0: do not count
  } cases[] = {{17, 0, 1}, {65536 - 200, 0, 1}, {100000, 0, 3}, {17, 10, 0}, {100000, 7000, 0}};
  for (const auto& c : cases) {
    std::string body(c.bodySize, 'b');
    MemoryEngine e;
    e.SetNoCache(false);
    e.SetOnExecRequest([&](TObject*) { HttpWrite(body); });
    RecordingStream out;
    out.take = c.take;
    // The variable list is handed over to Execute, which runs the request without Run's helper.
    auto vars = std::make_unique<TStringList>(true);
    vars->Add("SERVER_SOFTWARE=Apache");
    vars->Add("REQUEST_METHOD=GET");
    e.Execute(nullptr, &out, std::move(vars));
    const std::string headers = "Status: 200 OK\r\ncontent-type: text/html\r\ncontent-length: " +
                                std::to_string(c.bodySize) + "\r\nConnection: Keep-Alive\r\n\r\n";
    EXPECT_EQ(out.Data(), headers + body) << c.bodySize << " bytes, " << c.take << " per write";
    if (c.firstWrites == 1) {
      EXPECT_EQ(out.writes, std::vector<long long>{static_cast<long long>(out.Data().size())});
    } else if (c.firstWrites == 3) {
      EXPECT_EQ(out.writes, (std::vector<long long>{static_cast<long long>(headers.size()), 65536, 100000 - 65536}));
    }
  }
}

// A 60000-byte source leaves the output buffer empty, so it is sent at once. A 10-byte source
// stays buffered. Because the headers had to go out early, the response has no content-length.
TEST(Response, WriteStreamStreamsLargeSources) {
  MemoryEngine e;
  TMemoryStream big;
  big.WriteString(std::string(60000, 'z'));
  TMemoryStream small;
  small.WriteString("small file");
  size_t bufferedAfterBig = 99, bufferedAfterSmall = 0;
  e.SetOnExecRequest([&](TObject*) {
    big.Seek(0);
    HttpWriteStream(big);
    bufferedAfterBig = static_cast<size_t>(CurrentRequest().outputBuffer->Size());
    small.Seek(0);
    HttpWriteStream(small);
    bufferedAfterSmall = static_cast<size_t>(CurrentRequest().outputBuffer->Size());
  });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache"});
  EXPECT_EQ(bufferedAfterBig, 0u);
  EXPECT_EQ(bufferedAfterSmall, 10u);
  EXPECT_EQ(out, "Status: 200 OK\r\ncontent-type: text/html\r\n\r\n" + std::string(60000, 'z') + "small file");
}

// Writes text and two raw bytes, then throws when fail is set.
class Greeting : public THttpComponent {
 public:
  void Render() override {
    HttpWrite("<b>hello</b>");
    static const char bytes[] = "!!";
    HttpWriteBuffer(bytes, 2);
    if (fail) throw Exception("render failed");
  }
  bool fail = false;
};

// RenderToText returns what a component writes instead of sending it. After a render that throws,
// the capture is let go: later writes reach the response, and the failed render's partial output
// appears nowhere.
TEST(Response, RenderToTextCapturesAndReleasesTheCapture) {
  MemoryEngine e;
  std::string text;
  std::string error;
  e.SetOnExecRequest([&](TObject*) {
    Greeting g;
    text = g.RenderToText();
    HttpWrite("[after]");
    g.fail = true;
    try {
      g.RenderToText();
    } catch (const Exception& ex) {
      error = ex.Message();
    }
    HttpWrite("[after failure]");
    g.fail = false;
    g.Render();
  });
  std::string out = e.Run({"SERVER_SOFTWARE=Apache"});
  EXPECT_EQ(text, "<b>hello</b>!!");
  EXPECT_EQ(error, "render failed");
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "[after][after failure]<b>hello</b>!!");
}

}  // namespace
