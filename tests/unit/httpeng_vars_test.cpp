// Request and server variables and the text helpers of the engine.
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "engine/HttpEng.h"
#include "formdata_reference.h"
#include "httpeng_test_support.h"

using namespace qv;
using qv::test::MemoryEngine;

namespace {

// Each case pairs an input with the exact result the helper must return.
struct Pair {
  const char* in;
  const char* out;
};

// Cases show that a "%" not followed by two hex digits is kept as written, hex digits may be in
// either case, and "+" becomes a blank while "%2B" stays a plus. In "%%41" the first "%" is kept,
// so the result is "%A".
TEST(TextHelpers, UrlDecode) {
  const Pair cases[] = {
      {"John+Smith%21", "John Smith!"}, {"100%", "100%"},   {"%4", "%4"},       {"a%", "a%"},
      {"%41%4a%4A", "AJJ"},             {"%zz%", "%zz%"},   {"%%41", "%A"},
      {"%C3%A9", "\xC3\xA9"},           {"", ""},           {"+%2B", " +"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.in), c.out) << "input: " << c.in;
  // "%00" decodes to a NUL byte, so the expected value is built with an explicit length; a plain C
  // string would end at the NUL.
  EXPECT_EQ(UrlDecode("%00x"), std::string("\0x", 2));
}

// Letters, digits, "/" and "\" pass through unchanged and a blank becomes "+". Every other byte
// tried, including "-", "_", "~" and ":", becomes "%" plus two uppercase hex digits.
TEST(TextHelpers, UrlEncode) {
  const Pair cases[] = {
      {"a b/c-d", "a+b/c%2Dd"}, {"_~:", "%5F%7E%3A"}, {"C:\\dir\\f.txt", "C%3A\\dir\\f.txt"},
      {"\xE9&=", "%E9%26%3D"},  {"AZaz09", "AZaz09"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(c.in), c.out) << "input: " << c.in;
}

// Markup characters become decimal references, while the single quote and the byte 0x9F pass
// through unchanged. The bytes 0xA0 and 0xFF are also encoded.
TEST(TextHelpers, HtmlEncode) {
  const Pair cases[] = {
      {"<b>x</b>", "&#60;b&#62;x&#60;/b&#62;"}, {"\"a&b'", "&#34;a&#38;b'"}, {"\xA0\x9F\xFF", "&#160;\x9F&#255;"},
  };
  for (const auto& c : cases) EXPECT_EQ(HtmlEncode(c.in), c.out) << "input: " << c.in;
}

// Outer blanks are trimmed, "." segments are dropped, doubled backslashes collapse and a closing
// backslash is added. The path that starts with two backslashes keeps its inner double as well,
// and empty input stays empty.
TEST(TextHelpers, NormalizeDir) {
  const Pair cases[] = {
      {" C:\\a\\.\\b\\\\c ", "C:\\a\\b\\c\\"}, {"\\\\server\\share\\\\x", "\\\\server\\share\\\\x\\"},
      {"C:\\a\\.\\.\\b\\", "C:\\a\\b\\"},     {"", ""},
      {"a\\\\\\b", "a\\b\\"},                  {"C:", "C:\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeDir(c.in), c.out) << "input: " << c.in;
}

// In a POSIX TZ string the sign is reversed, so "CET-1" means local time is UTC+1. Local 12:00
// therefore prints as 11:00 GMT.
TEST(TextHelpers, HttpDateUsesTheCurrentUtcOffset) {
  // One hour east of UTC, no daylight saving.
  qv::test::ScopedEnv tz("TZ", "CET-1");
  EXPECT_EQ(HttpDate(EncodeDateTime(2005, 1, 1, 12, 0, 0)), "Sat, 01 Jan 2005 11:00:00 GMT");
  // Subtracting the hour crosses midnight on a leap day, so the date steps back to 28 Feb.
  EXPECT_EQ(HttpDate(EncodeDateTime(2024, 2, 29, 0, 30, 5)), "Wed, 28 Feb 2024 23:30:05 GMT");
  // Changing TZ within the same test shows the offset is read at each call, not cached.
  tz.Set("UTC0");
  EXPECT_EQ(HttpDate(EncodeDateTime(1999, 12, 31, 23, 59, 59)), "Fri, 31 Dec 1999 23:59:59 GMT");
}

TEST(TextHelpers, DecodeBasicAuth) {
  struct Case {
    const char* header;
    const char* user;
    const char* password;
  } cases[] = {
      {"Basic dXNlcjpwYXNz", "user", "pass"},              // user:pass
      {"Basic YTpi", "a", "b"},                              // a:b
      {"Basic YTpiOmM=", "a", "b:c"},                        // a:b:c, padding
      {"Basic IHUgOiBwIA==", "u", "p"},                      // " u : p " trimmed
      {"Basic dXNlcg==", "", ""},                            // no colon
      {"Basic", "", ""},                                     // nothing to decode
      {"Basic !!!!", "", ""},                                // garbage
      {"Basic OnB3", "", "pw"},                              // ":pw"
  };
  for (const auto& c : cases) {
    // The outputs are pre-filled so that cases expecting "" prove the function clears both on
    // every failing header.
    std::string user = "x", password = "y";
    DecodeBasicAuth(c.header, user, password);
    EXPECT_EQ(user, c.user) << "header: " << c.header;
    EXPECT_EQ(password, c.password) << "header: " << c.header;
  }
  // A header without a blank is decoded whole, but never more than 1032
  // characters of it, nor of the text after the blank.
  std::string user, password;
  DecodeBasicAuth("dXNlcjpwYXNz", user, password);
  EXPECT_EQ(user + "|" + password, "user|pass");
  std::string repeated;
  for (int i = 0; i < 1000; ++i) repeated += "QTpC";  // "A:B" over and over
  for (const std::string& header : {repeated, "Basic " + repeated}) {
    DecodeBasicAuth(header, user, password);
    EXPECT_EQ(user, "A");
    // 1032 base64 characters decode to 774 bytes, which is 258 copies of "A:B". The user is "A",
    // and the password is everything after the first colon, so 774 - 2 = 772 bytes.
    EXPECT_EQ(password.size(), 1032u / 4 * 3 - 2);
  }
}

TEST(TextHelpers, GetEnv) {
  qv::test::ScopedEnv longValue("QV_TEST_LONG", std::string(5000, 'v'));
  // Values longer than 4095 characters are cut to 4095.
  EXPECT_EQ(GetEnv("QV_TEST_LONG").size(), 4095u);
  EXPECT_EQ(GetEnv("QV_TEST_SURELY_UNSET"), "");
  qv::test::ScopedEnv software("SERVER_SOFTWARE", "ZBServer/1.0");
  // The same variable is reported empty for one server value but passed through for another.
  EXPECT_EQ(GetEnv("SERVER_SOFTWARE"), "");
  software.Set("Apache/2.4");
  EXPECT_EQ(GetEnv("SERVER_SOFTWARE"), "Apache/2.4");
}

// ---- form data --------------------------------------------------------------------------------

TEST(DecodeFormData, PairsRepeatsAndOddForms) {
  // The expected text shows that a pair counts only when closed by "&" ("noamp=1" gives nothing)
  // and that pairs without "=" or with an empty name are dropped. It also shows that names merge
  // without regard to letter case or escapes, keeping the first spelling and adding later values
  // as new lines. With several "=", only the text after the last one is kept as the value.
  struct Case {
    const char* data;
    const char* items;  // the list as text
  } cases[] = {
      {"a=1&b=2&", "a=1\r\nb=2\r\n"},
      {"x=1&X=2&", "X=1\r\n2\r\n"},
      {"flag&y=2&", "y=2\r\n"},
      {"k=&", "k=\r\n"},
      {"k=a=b&", "k=b\r\n"},
      {"name=John+Smith%21&p=100%&q=%4&", "name=John Smith!\r\np=100%\r\nq=%4\r\n"},
      {"&&=&", ""},
      {"a=1&a=&a=3&", "a=1\r\n\r\n3\r\n"},
      {"b=2&A=1&", "A=1\r\nb=2\r\n"},
      {"%61=1&a=2&", "a=1\r\n2\r\n"},
      {"noamp=1", ""},
  };
  for (const auto& c : cases) {
    TStringList list(true);
    std::string data = c.data;
    DecodeFormData(list, data.data(), data.size());
    EXPECT_EQ(list.Text(), c.items) << "data: " << c.data;
  }
}

TEST(DecodeFormData, RepeatsAcrossALargeList) {
  // Names that are prefixes of each other (n7, n70, n700) and mixed case must
  // still find their own item among many.
  std::string data;
  // Names 0 to 999 repeat 20 times, so 1000 items result. The case of each name follows the parity
  // of i, so "7" is always written "N7" and "700" is always written "n700". The lookups below use
  // the other case on purpose.
  for (int i = 0; i < 20000; ++i) data += (i % 2 ? "N" : "n") + std::to_string(i % 1000) + "=" + std::to_string(i) + "&";
  TStringList list(true);
  DecodeFormData(list, data.data(), data.size());
  ASSERT_EQ(list.Count(), 1000);
  // Values joins the repeated values with CRLF. Only the first few are compared.
  EXPECT_EQ(list.Values("n7").substr(0, 10), "7\r\n1007\r\n2");
  EXPECT_EQ(list.Values("n70").substr(0, 10), "70\r\n1070\r\n");
  EXPECT_EQ(list.Values("N700").substr(0, 11), "700\r\n1700\r\n");
}

TEST(DecodeFormData, MatchesTheOneByOneRuleItemForItem) {
  // Random bodies over names that collide in every way the rule knows: case
  // variants, prefixes of each other, names made of escapes, names holding
  // "=" (which never join, while the item's name ends at its first "="),
  // pairs without "=", several "=" in a pair; decoded twice into one list, as
  // a body and then a query string are. Sorted and unsorted lists alike.
  const char* names[] = {"a", "A", "ab", "aB", "a%3Db", "a%3D", "%61", "b", "", "a+b", "a b", "Z", "z%3d"};
  const char* values[] = {"", "1", "x", "X", "1=2", "%41", "a%3Db"};
  // A fixed seed keeps the random bodies the same on every run, so a failure can be reproduced.
  std::mt19937 random(20261213);
  auto pick = [&](auto& table) { return std::string(table[random() % std::size(table)]); };
  for (int round = 0; round < 3000; ++round) {
    for (bool sorted : {true, false}) {
      // "fast" goes through the function under test and "plain" through the reference rule. Both
      // must end with identical items.
      TStringList fast(sorted), plain(sorted);
      // Two parts go into one list, so the second part must merge into items the first part
      // created.
      for (int part = 0; part < 2; ++part) {
        std::string data;
        const int pairs = static_cast<int>(random() % 12);
        for (int i = 0; i < pairs; ++i) {
          // One pair in eight has no "=", one has two, and the other six are plain name=value.
          switch (random() % 8) {
            case 0: data += pick(names); break;                                     // no "="
            case 1: data += pick(names) + "=" + pick(values) + "=" + pick(values); break;
            default: data += pick(names) + "=" + pick(values); break;
          }
          data += "&";
        }
        DecodeFormData(fast, data.data(), data.size());
        test::DecodeFormDataOneByOne(plain, data);
        ASSERT_EQ(fast.Items(), plain.Items()) << "sorted " << sorted << ", data: " << data;
      }
    }
  }
}

// ---- lookups through the engine --------------------------------------------------------------------

TEST(Variables, BodyBeforeQueryTrimAndDefaults) {
  // CONTENT_LENGTH 7 matches the body "a=1&b=2". The body has no closing "&", yet b is still
  // found.
  MemoryEngine e;
  std::string a, b, v, d, missing, names;
  // The hook runs inside Run, while the request is current, which is the only time lookups reach
  // its data.
  e.SetOnExecRequest([&](TObject*) {
    a = HttpGetVariable("A", "");
    b = e.GetVariable("b", "");
    // "%20%20" decodes to two blanks, which trimming empties, so the default "d" is returned.
    v = e.GetVariable("v", "d");
    missing = e.GetVariable("missing", "def");
    auto list = e.GetVariableNames();
    names = list->Text();
    e.SetTrimVariables(false);
    d = e.GetVariable("v", "d");
    // Trimming is restored so that only the lookup into d sees untrimmed values.
    e.SetTrimVariables(true);
  });
  e.Run({"REQUEST_METHOD=POST", "QUERY_STRING=a=3&v=%20%20", "CONTENT_LENGTH=7"}, "a=1&b=2");
  // Body values come before query string values: "1" from the body, then "3" from the query
  // string.
  EXPECT_EQ(a, "1\r\n3");
  EXPECT_EQ(b, "2");
  EXPECT_EQ(v, "d");
  EXPECT_EQ(d, "  ");
  EXPECT_EQ(missing, "def");
  EXPECT_EQ(names, "a\r\nb\r\nv\r\n");
  // Outside a request lookups give the default or nothing.
  EXPECT_EQ(e.GetVariable("a", "dflt"), "dflt");
  EXPECT_EQ(e.GetServerVariable("REQUEST_METHOD"), "");
}

// Each asked name, in any case or with blanks, dashes or underscores, maps to a group of
// variables. The first one present and non-empty wins: "url" prefers URL to SCRIPT_NAME, and the
// empty URI is skipped in favour of EXECUTABLE_PATH.
TEST(Variables, ServerVariableAliasGroups) {
  struct Case {
    const char* asked;
    std::vector<std::string> env;
    const char* expected;
  } cases[] = {
      {"url", {"SCRIPT_NAME=/cgi/x.qvc"}, "/cgi/x.qvc"},
      {"url", {"SCRIPT_NAME=/cgi/x.qvc", "URL=/other"}, "/other"},
      {"SCRIPT_NAME", {"HTTP_URL=/h", "URI=/u"}, "/h"},
      {"URI", {"URI=", "EXECUTABLE_PATH=/e", "URL=/u"}, "/e"},
      {"HTTP_URL", {"URI=/u"}, "/u"},
      {"query", {"QUERY_STRING=a=1"}, "a=1"},
      {"QUERY_STRING", {"QUERY=b=2"}, "b=2"},
      {"server name", {"SERVER_SOFTWARE=Apache"}, "Apache"},
      {"SERVER_SOFTWARE", {"SERVER_NAME=host"}, "host"},
      {"remote_addr", {"REMOTE_ADDRESS=10.0.0.1", "IP=10.0.0.2"}, "10.0.0.1"},
      {"remote-addr", {"IP=10.0.0.2"}, "10.0.0.2"},
      {"method", {"REQUEST_METHOD=GET"}, "GET"},
      {"dns", {"HOST=h", "DNS=d"}, "d"},
      {"remote host", {"HOST=h", "DNS=d"}, "h"},
      {"AUTH_TYPE", {"AUTHETICATION_METHOD=Basic"}, "Basic"},
      {"user-agent", {"HTTP_USER_AGENT=Moz", "USER_AGENT=Ua"}, "Ua"},
      {"HTTP_USER_AGENT", {"HTTP_USER_AGENT=Moz"}, "Moz"},
      {"http-referer", {"REFERER=r1", "HTTP_REFERER=r2"}, "r2"},
      {"http-referer", {"REFERER=r1"}, "r1"},
      {"protocol", {"REQUEST_PROTOCOL=HTTP/1.0"}, "HTTP/1.0"},
      {"cookie", {"HTTP_COOKIE=a=1"}, "a=1"},
      {"document root", {"PATH_TRANSLATED=/t", "PATH=/bin"}, "/t"},
      {"DOCUMENT_ROOT", {"PATH=/bin"}, "/bin"},
      {"AUTH_USER", {"HTTP_AUTHORIZATION=Basic dXNlcjpwYXNz"}, "user"},
      {"AUTHENTICATED_USERNAME", {"AUTH_USER=direct", "HTTP_AUTHORIZATION=Basic dXNlcjpwYXNz"}, "direct"},
      {"auth password", {"HTTP_AUTHORIZATION=Basic dXNlcjpwYXNz"}, "pass"},
      {"REMOTE_USER", {"AUTH_USER=x"}, ""},
      {"content_type", {"Content_Type=text/plain"}, "text/plain"},
  };
  MemoryEngine e;
  // These requests have no body, so reading input is switched off.
  e.SetAutoReadInput(false);
  for (const auto& c : cases) {
    // "unset" would remain if the hook never ran.
    std::string got = "unset";
    e.SetOnExecRequest([&](TObject*) { got = HttpGetServerVariable(c.asked); });
    e.Run(c.env);
    EXPECT_EQ(got, c.expected) << "asked: " << c.asked;
  }
}

TEST(Variables, Accessors) {
  MemoryEngine e;
  e.SetAutoReadInput(false);
  long long length = 0, badLength = -1;
  bool secure = false;
  std::string software, gateway, url;
  e.SetOnExecRequest([&](TObject*) {
    length = e.ContentLength();
    secure = e.ServerPortSecure();
    software = e.ServerSoftware();
    gateway = e.GatewayInterface();
    url = e.Url();
  });
  // A length beyond 32 bits must survive the parse.
  e.Run({"CONTENT_LENGTH=5000000000", "SERVER_PORT_SECURE=1", "SERVER_SOFTWARE=Apache/2.4",
         "GATEWAY_INTERFACE=CGI/1.1", "SCRIPT_NAME=/x.qvc"});
  EXPECT_EQ(length, 5000000000LL);
  EXPECT_TRUE(secure);
  EXPECT_EQ(software, "Apache/2.4");
  EXPECT_EQ(gateway, "CGI/1.1");
  EXPECT_EQ(url, "/x.qvc");
  e.SetOnExecRequest([&](TObject*) { badLength = e.ContentLength(); secure = e.ServerPortSecure(); });
  // A length with trailing junk gives 0, not its numeric prefix, and "yes" does not count as
  // secure.
  e.Run({"CONTENT_LENGTH=12abc", "SERVER_PORT_SECURE=yes"});
  EXPECT_EQ(badLength, 0);
  EXPECT_FALSE(secure);
}

// ---- cookies and user agents -----------------------------------------------------------------------

TEST(Cookies, GetCookie) {
  // Cases show that names match without regard to letter case but only whole ("xa" does not match
  // "a"). ":" works like "=", an empty value falls back to the default, and values are returned
  // without URL decoding.
  struct Case {
    const char* header;
    const char* name;
    const char* expected;
  } cases[] = {
      {"qv_admin=admin$123; other=x", "qv_admin", "admin$123"},
      {"a=1; QV_Admin=Mixed", "qv_admin", "Mixed"},
      {"Cookie=a=1;b=2", "a", "1"},
      {"a:1; b:2", "b", "2"},
      {"a=; b=2", "a", "dflt"},
      {"xa=1", "a", "dflt"},
      {"a=%41", "a", "%41"},
      {"", "a", "dflt"},
  };
  MemoryEngine e;
  e.SetAutoReadInput(false);
  for (const auto& c : cases) {
    std::string got;
    e.SetOnExecRequest([&](TObject*) { got = e.GetCookie(c.name, "dflt"); });
    e.Run({std::string("HTTP_COOKIE=") + c.header});
    EXPECT_EQ(got, c.expected) << "cookie: " << c.header << " name: " << c.name;
  }
}

TEST(Browsers, Classification) {
  // "Opera" anywhere wins over "MSIE", a Gecko agent counts as NETSCAPE, and other Mozilla-style
  // agents count as UNKNOWN.
  const Pair cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "MSIE"},
      {"Mozilla/5.0 (compatible; Konqueror/3.5)", "UNKNOWN"},
      {"Mozilla/5.0 (X11; Linux) Gecko/20100101 Firefox/115.0", "NETSCAPE"},
      {"Opera/9.80 (Windows NT 6.1)", "OPERA"},
      {"Mozilla/4.0 (compatible; MSIE 6.0) Opera 8.0", "OPERA"},
      {"curl/8.0", "UNKNOWN"},
  };
  MemoryEngine e;
  e.SetAutoReadInput(false);
  for (const auto& c : cases) {
    std::string got;
    e.SetOnExecRequest([&](TObject*) { got = e.GetBrowser(); });
    e.Run({std::string("HTTP_USER_AGENT=") + c.in});
    EXPECT_EQ(got, c.out) << "agent: " << c.in;
  }
}

TEST(Headers, NeedsStatusHeader) {
  // Apache, Netscape and Stronghold need the header in any letter case. IIS needs it at 5.0 but
  // not at 3.0 or with no version, and empty or other servers do not.
  struct Case {
    const char* software;
    bool needs;
  } cases[] = {
      {"Apache/2.4.57 (Debian)", true}, {"apache", true},           {"Netscape-Enterprise/3.6", true},
      {"Stronghold/2.4", true},         {"Microsoft-IIS/3.0", false}, {"Microsoft-IIS/5.0", true},
      {"Microsoft-IIS/", false},        {"", false},                 {"nginx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(NeedsStatusHeader(c.software), c.needs) << c.software;
}

}  // namespace
