// A small CGI program built from the engine the way the administration
// program is built: a form, the general engine on it, the request started from
// the form's OnCreate. The tests and the process benchmark run it; its pages
// are in echo_pages.h.
#include "tests/programs/echo_pages.h"

using namespace qv;

int main() {
  TForm form;
  TGeneralHttpEngine engine(&form);
  testpages::SetUp(engine);
  engine.Loaded();
  form.DoCreate();
  return 0;
}
