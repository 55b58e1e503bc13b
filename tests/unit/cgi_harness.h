// Runs the built qv_admin_light.qvc as a real CGI process: a fixture tree
// copied from the installation package into a temporary directory (the
// program's working directory), a CGI environment, the request body on
// standard input and the response read from standard output.
//
//   qv::cgitest::FixtureTree tree;                 // package copy + drive C
//   auto r = tree.Run({.query = "type=file", .cookie = "admin$1"});
//   r.Status(); r.Header("content-type"); r.body; r.CookieValue("qv_admin");
#pragma once

#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/process_runner.h"
#include "tests/unit/test_env.h"

namespace qv::cgitest {

namespace fs = std::filesystem;

inline std::string ProgramFile() { return std::string(QV_BINARY_DIR) + "/admin/qv_admin_light.qvc"; }
inline std::string PackageDir() { return std::string(QV_SOURCE_DIR) + "/package/qv_admin_light"; }

// A data cell's value as the shipped templates wrap it: in a label whose
// hidden text names the cell's control for screen readers.
inline std::string Labelled(const std::string& name, const std::string& value) {
  return "<label><span class=\"vh\">" + name + "</span>" + value + "</label>";
}

// Form and cookie encoding as a browser does it (space as "+").
inline std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// "a=1&b=2" from pairs, each part URL-encoded.
inline std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += UrlEncode(name) + "=" + UrlEncode(value);
  }
  return out;
}

inline std::string UrlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline std::string LowerCase(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct Request {
  std::string method = "GET";
  std::string query;        // QUERY_STRING
  std::string body;         // standard input; CONTENT_LENGTH follows its size
  std::string contentType;  // default for a POST: application/x-www-form-urlencoded
  std::string cookie;       // the value of "qv_admin" (URL-encoded here); empty: no cookie
  std::string rawCookie;    // HTTP_COOKIE as given, when set (wins over cookie)
  std::vector<std::string> env;  // more "NAME=value" items (override the defaults)
  int timeoutMs = 30000;
};

struct Response {
  int exitCode = -1;   // the process's exit status, -1 when it was killed
  bool timedOut = false;
  std::string raw;     // everything on standard output
  std::string headers; // header lines, each ended by CR LF
  std::string body;
  std::string stderrText;

  // The first header with this name (letter case ignored), value trimmed; "" when absent.
  std::string Header(const std::string& name) const {
    std::istringstream in(headers);
    std::string line;
    const std::string want = LowerCase(name);
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      size_t colon = line.find(':');
      if (colon == std::string::npos || LowerCase(line.substr(0, colon)) != want) continue;
      size_t b = line.find_first_not_of(' ', colon + 1);
      return b == std::string::npos ? std::string() : line.substr(b);
    }
    return "";
  }
  // Status code from "Status:" or a raw status line.
  int Status() const {
    std::string s = Header("status");
    if (s.empty() && headers.rfind("HTTP/", 0) == 0) s = headers.substr(headers.find(' ') + 1);
    return s.empty() ? 200 : std::atoi(s.c_str());
  }
  // Every Set-Cookie header for this cookie name.
  std::vector<std::string> SetCookies(const std::string& name) const {
    std::vector<std::string> out;
    std::istringstream in(headers);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (LowerCase(line).rfind("set-cookie:", 0) != 0) continue;
      std::string v = line.substr(11);
      v.erase(0, v.find_first_not_of(' '));
      if (LowerCase(v).rfind(LowerCase(name) + "=", 0) == 0) out.push_back(v);
    }
    return out;
  }
  // The decoded value the response sets for the cookie; "" when it sets none.
  std::string CookieValue(const std::string& name) const {
    auto all = SetCookies(name);
    if (all.empty()) return "";
    std::string v = all.back().substr(name.size() + 1);
    return UrlDecode(v.substr(0, v.find(';')));
  }
};

// Runs program with the working directory dir. env is the whole environment.
inline Response RunProcess(const std::string& program, const std::string& dir, const std::vector<std::string>& env,
                           const std::string& input, int timeoutMs) {
  qv::test::ProcessRun run = qv::test::RunProcess(program, env, input, timeoutMs, dir);
  Response r;
  r.exitCode = run.exitCode;
  r.timedOut = run.timedOut;
  r.raw = std::move(run.out);
  r.stderrText = std::move(run.err);
  size_t end = r.raw.find("\r\n\r\n");
  if (end == std::string::npos) {
    r.body = r.raw;
  } else {
    r.headers = r.raw.substr(0, end + 2);
    r.body = r.raw.substr(end + 4);
  }
  return r;
}

// A temporary deployment: root/qv_admin_light (a copy of the package),
// root/drive_c (drive C), root/log; the program runs with root as its
// working directory. The tree is removed at the end.
class FixtureTree {
 public:
  FixtureTree() {
    fs::copy(PackageDir(), root + "/qv_admin_light", fs::copy_options::recursive);
    fs::create_directories(root + "/qv_admin_light/sessions");
    fs::create_directories(root + "/drive_c/windows/temp");
    fs::create_directories(root + "/log");
  }
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  std::string Path(const std::string& rel) const { return root + "/" + rel; }
  void WriteFile(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    qv::test::WriteFileBytes(Path(rel), content);
  }
  std::string ReadFile(const std::string& rel) const { return qv::test::ReadFileBytes(Path(rel)); }
  bool Exists(const std::string& rel) const { return fs::exists(Path(rel)); }

  // The CGI environment of a request (Apache's set), with req.env on top.
  std::vector<std::string> Environment(const Request& req) const {
    std::map<std::string, std::string> env = {
        {"SERVER_SOFTWARE", "Apache/2.4"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SERVER_PROTOCOL", "HTTP/1.1"},
        {"SERVER_NAME", "127.0.0.1"},
        {"SERVER_PORT", "8080"},
        {"REMOTE_ADDR", "127.0.0.1"},
        {"SCRIPT_NAME", "/qv_admin_light.qvc"},
        {"REQUEST_METHOD", req.method},
        {"QUERY_STRING", req.query},
        {"PATH", "/usr/bin:/bin"},
        {"CGI_LOG_DIR", root + "/log"},
        {"QV_ADMIN_DRIVES", "C=" + root + "/drive_c"},
    };
    // The program reads local times in the test's own zone.
    if (const char* tz = std::getenv("TZ")) env["TZ"] = tz;
    if (!req.body.empty() || req.method == "POST") {
      env["CONTENT_LENGTH"] = std::to_string(req.body.size());
      env["CONTENT_TYPE"] = req.contentType.empty() ? "application/x-www-form-urlencoded" : req.contentType;
    }
    if (!req.rawCookie.empty())
      env["HTTP_COOKIE"] = req.rawCookie;
    else if (!req.cookie.empty())
      env["HTTP_COOKIE"] = "qv_admin=" + UrlEncode(req.cookie);
    for (const auto& e : req.env) {
      size_t eq = e.find('=');
      env[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
  }

  Response Run(const Request& req) const {
    return RunProcess(ProgramFile(), root, Environment(req), req.body, req.timeoutMs);
  }
  Response Get(const std::string& query, const std::string& cookie = "") const {
    Request r;
    r.query = query;
    r.cookie = cookie;
    return Run(r);
  }
  Response Post(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& cookie = "") const {
    Request r;
    r.method = "POST";
    r.body = FormBody(fields);
    r.cookie = cookie;
    return Run(r);
  }
  // Logs in with the shipped password; returns the session cookie's value.
  std::string LogIn(const std::string& password = "quill") const {
    return Post({{"username", "admin"}, {"password", password}}).CookieValue("qv_admin");
  }

 private:
  qv::test::TempDir dir_{"qv_cgi_"};

 public:
  const std::string root = dir_.Path();
};

// Local date-time text "YYYY-MM-DD HH:MM:SS" of a POSIX time, as the program
// writes session dates.
inline std::string LocalDateTime(time_t t) {
  struct tm lt {};
  ::localtime_r(&t, &lt);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt);
  return buf;
}

}  // namespace qv::cgitest
