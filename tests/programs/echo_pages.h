// The pages of the engine's test programs, shared by the CGI program, the
// request-server programs and the server-API library, so that every way of
// serving a request can be compared byte for byte.
//   page=hello  a greeting (name=...)
//   page=size   the length of the variable "data" and its last bytes
//   page=throw  writes a little, then fails
//   page=bench  a fixed page of 4096 bytes
//   page=moved  a redirect to /elsewhere
//   page=vars   the server variables named in "names" (comma-separated)
//   page=serial "alone" when no other request's handler ran meanwhile
//   page=pid    (server programs) the serving process's id
#pragma once

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/CGISEng.h"
#include "engine/GenEng.h"

namespace qv::testpages {

// Built the way the C floor of the process benchmark builds it.
inline std::string BenchPage() {
  char page[4096 + 1];
  size_t n = 0;
  for (int i = 0; i < 64; ++i) {
    int len = std::snprintf(page + n, sizeof page - n, "<p>line %02d ", i);
    std::memset(page + n + len, '.', static_cast<size_t>(62 - len));
    page[n + 62] = '\r';
    page[n + 63] = '\n';
    n += 64;
  }
  return std::string(page, n);
}

// Sets up the engine the way every test program does.
inline void SetUp(THttpEngine& engine) {
  engine.SetNoCache(true);
  engine.AllowedMethods().SetPut(true);
  engine.SetOnExecRequest([](TObject*) {
    std::string page = HttpGetVariable("page", "hello");
    if (page == "size") {
      std::string data = HttpGetVariable("data", "");
      HttpWrite(std::to_string(data.size()) + " " + data.substr(data.size() > 8 ? data.size() - 8 : 0));
    } else if (page == "throw") {
      HttpWrite("half a page");
      throw Exception("boom <b>&");
    } else if (page == "bench") {
      HttpWrite(BenchPage());
    } else if (page == "moved") {
      HttpRedirect("/elsewhere", false);
    } else if (page == "serial") {
      static std::atomic<int> inside{0};
      int others = inside.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      others += inside.fetch_sub(1) - 1;
      HttpWrite(others == 0 ? "alone" : "overlapped");
    } else if (page == "vars") {
      std::string names = HttpGetVariable("names", "") + ",";
      for (size_t pos = 0, comma; (comma = names.find(',', pos)) != std::string::npos; pos = comma + 1) {
        std::string name = names.substr(pos, comma - pos);
        if (!name.empty()) HttpWriteLn(name + "=" + HttpGetServerVariable(name));
      }
    } else {
      HttpWrite("<html><body>Hello " + HtmlEncode(HttpGetVariable("name", "world")) + "</body></html>");
    }
  });
}

// The same pages in a resident server mode, and page=pid, which tells which
// process served the request.
inline void SetUpServer(THttpEngine& engine, TCGIMode mode) {
  SetUp(engine);
  engine.SetCGIMode(mode);
  auto pages = engine.OnExecRequest;
  engine.SetOnExecRequest([pages](TObject* sender) {
    if (HttpGetVariable("page", "") == "pid")
      HttpWrite(std::to_string(::getpid()));
    else
      pages(sender);
  });
}

}  // namespace qv::testpages
