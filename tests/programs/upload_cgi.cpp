// A CGI program that receives multipart uploads the way the administration
// program does (a form, the general engine, the default temporary files) and
// reports what arrived, one line per request variable in list order:
//   name=value            values with CR and LF written as \r and \n
// and for every variable ending in "_FILENAME" a line
//   file <name> size=<bytes> fnv=<FNV-1a 64 of the bytes, hex> temp=<yes|no> upper=<yes|no>
// where temp tells whether the engine created that file in this request and
// upper asks the same of the path in upper case. The tests and the upload
// benchmark run it as a real process; QUERY_STRING "hash=0" skips reading the
// files back.
#include <cinttypes>
#include <cstdio>

#include "engine/GenEng.h"

using namespace qv;

static std::string Escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

static void ReportFile(const std::string& name, const std::string& path, bool hash) {
  long long size = -1;
  uint64_t fnv = 1469598103934665603ull;
  try {
    TFileStream f(path, TFileStream::OpenRead);
    size = f.Size();
    if (hash) {
      static char buf[65536];
      for (long long n; (n = f.Read(buf, sizeof buf)) > 0;)
        for (long long i = 0; i < n; ++i) fnv = (fnv ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
    }
  } catch (const Exception&) {
  }
  char line[128];
  std::snprintf(line, sizeof line, " size=%lld fnv=%016" PRIx64, size, hash ? fnv : 0);
  HttpWrite("file " + name + line + " temp=" + (GlobalEngine->IsRequestTempFile(path) ? "yes" : "no") +
            " upper=" + (GlobalEngine->IsRequestTempFile(UpperCase(path)) ? "yes" : "no") + "\r\n");
}

int main() {
  TForm form;
  TGeneralHttpEngine engine(&form);
  engine.SetNoCache(false);
  engine.AllowedMethods().SetPut(true);
  engine.SetOnExecRequest([](TObject*) {
    bool hash = HttpGetVariable("hash", "1") != "0";
    TStringList* vars = GlobalEngine->Variables();
    for (int i = 0; i < vars->Count(); ++i) HttpWrite(Escaped((*vars)[i]) + "\r\n");
    for (int i = 0; i < vars->Count(); ++i) {
      std::string name = vars->Names(i);
      const std::string suffix = "_FILENAME";
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        ReportFile(name, vars->ValueFromIndex(i), hash);
    }
  });
  engine.Loaded();
  form.DoCreate();
  return 0;
}
