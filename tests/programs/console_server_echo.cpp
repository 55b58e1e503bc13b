// The console program in the resident server mode: every CGI process starts
// a console server of its own, which serves its one request and ends.
#include "tests/programs/echo_pages.h"

int main() {
  qv::TCGIStdEngine engine;
  qv::testpages::SetUpServer(engine, qv::ServerMode);
  engine.Run();
  return 0;
}
