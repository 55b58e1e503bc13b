// The test pages as a console program: no form, the standard CGI adapter's
// Run serves the request. Started by hand (no argument, no SERVER_SOFTWARE)
// it is a console server that serves the next request one of its CGI
// processes hands it, and ends.
#include "tests/programs/echo_pages.h"

int main() {
  qv::TCGIStdEngine engine;
  qv::testpages::SetUpServer(engine, qv::NormalMode);
  engine.Run();
  return 0;
}
