// The test program's pages as a library that a web server loads: the form is
// built when the library is loaded, and the host calls the exported entry
// points. The library's filter entry point answers for the notification type
// 1 with 7 as its status (the host test checks the handler is reached).
#include "tests/programs/echo_pages.h"

using namespace qv;

namespace {

struct Program {
  TForm form;
  TGeneralHttpEngine* engine = new TGeneralHttpEngine(&form);
  Program() {
    testpages::SetUp(*engine);
    engine->OnIsapiExtensionVersion = [](isapi::ExtensionVersion&, std::string& description, bool&) {
      description = "qv echo";
    };
    engine->OnIsapiFilterVersion = [](isapi::DWORD, isapi::DWORD&, isapi::DWORD& flags, std::string& description,
                                      bool&) {
      flags = 0x4000;
      description = "qv echo filter";
    };
    engine->OnIsapiFilterProc = [](isapi::FilterContext&, isapi::DWORD type, isapi::DWORD& result, void*) {
      if (type == 1) result = 7;
    };
    engine->Loaded();
  }
  ~Program() { delete engine; }
} program;

}  // namespace
