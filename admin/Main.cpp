// qv_admin_light: the web server starts the program once per request. The
// form is built with its components; creating it runs the request (the engine
// took over its OnCreate), and the engine ends the process when it is done.
#include "admin/Form.h"

int main() {
  qv::TForm1 form;
  form.DoCreate();
  return 0;
}
