// qv_admin_installer_gui: the installation window. It works from its working
// directory, where the installation package lies, as the command line does.
#include <QApplication>
#include <QDir>

#include "installer/gui/InstallerWindow.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  qv::installer::InstallerWindow window(QDir::currentPath());
  window.show();
  return app.exec();
}
