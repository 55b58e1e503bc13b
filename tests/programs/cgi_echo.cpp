// A small CGI program built from the engine the way the administration
// program is built: a form, the general engine on it, the request started from
// the form's OnCreate. The tests and the process benchmark run it.
//   page=hello  a greeting (name=...)
//   page=size   the length of the variable "data" and its last bytes
//   page=throw  writes a little, then fails
//   page=bench  a fixed page of 4096 bytes
#include <cstdio>
#include <cstring>

#include "engine/GenEng.h"

using namespace qv;

// Built the way the C floor of the process benchmark builds it.
static std::string BenchPage() {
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

int main() {
  TForm form;
  TGeneralHttpEngine engine(&form);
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
    } else {
      HttpWrite("<html><body>Hello " + HtmlEncode(HttpGetVariable("name", "world")) + "</body></html>");
    }
  });
  engine.Loaded();
  form.DoCreate();
  return 0;
}
