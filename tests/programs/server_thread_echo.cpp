// The test program's pages in the resident server mode (each request on its own thread): its
// CGI processes hand their requests to one server process, which the first of
// them starts.
#include "tests/programs/echo_pages.h"

int main() {
  qv::TForm form;
  qv::TGeneralHttpEngine engine(&form);
  qv::testpages::SetUpServer(engine, qv::ServerThreadMode);
  engine.Loaded();
  form.DoCreate();
  return 0;
}
