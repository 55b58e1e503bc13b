// The installation window driven as a user drives it: the licence box gating
// Continue, every step in order with its captions and labels, the Apache and
// the other-server paths, and a failing copy shown in a message box. Each
// page is saved as a screenshot under build/artifacts/installer_gui/.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "installer/gui/InstallerWindow.h"
#include "installer/gui/Pages.h"

using qv::installer::InstallerWindow;

namespace {

// Creates or truncates the file and writes the bytes. A failed open makes QVERIFY return from this
// helper and fail the running test, but the caller goes on.
void WriteFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

// QTEST_MAIN runs the private slots in the order they are declared, with initTestCase first. That
// first slot fills pkg_ and shots_, and every later test opens a new InstallerWindow on that same
// package.
class InstallerGuiTest : public QObject {
  Q_OBJECT

 private:
  // Holds the package, httpd.conf, the install targets and the blocker file. QTemporaryDir deletes
  // it all when the test object is destroyed.
  QTemporaryDir tmp_;
  QString pkg_;
  QString shots_;

  // Searches every child below w, not only direct children. A missing name calls qFatal and ends
  // the whole run, so a renamed control is reported by name instead of being dereferenced as null.
  template <typename T>
  static T* Find(QWidget& w, const char* name) {
    T* child = w.findChild<T*>(name);
    if (!child) qFatal("no control %s", name);
    return child;
  }
  QString ToDo(InstallerWindow& w) { return Find<QLabel>(w, "ToDoLabel")->text(); }
  QPushButton* Continue(InstallerWindow& w) { return Find<QPushButton>(w, "Continue1Button"); }
  // Fails the current test when the PNG cannot be written, for example when shots_ could not be
  // created.
  void Shot(QWidget& w, const QString& name) {
    QVERIFY(w.grab().save(shots_ + "/" + name + ".png"));
  }
  // Licence accepted, the directory chosen, the files copied.
  void ToWebServerPage(InstallerWindow& w, const QString& target) {
    // Clicks at (4, 4), near the box's top-left corner, instead of the centre of the whole
    // checkbox widget.
    QTest::mouseClick(Find<QCheckBox>(w, "licenceCheckbox"), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    Find<QLineEdit>(w, "InstallDrive")->setText(target);
    // The spy exists before the click, so an emission during the click itself is still counted.
    QSignalSpy copied(&w, &InstallerWindow::CopyFinished);
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    // count() == 1 covers a signal that came before waiting began. Otherwise wait() runs the event
    // loop for up to 20 s.
    QVERIFY(copied.count() == 1 || copied.wait(20000));
    // The first argument of the first emission is the copy's success flag.
    QCOMPARE(copied.first().first().toBool(), true);
  }

 private slots:
  void initTestCase() {
    QVERIFY(tmp_.isValid());
    pkg_ = tmp_.path() + "/pkg";
    // The empty entry creates pkg_ itself. mkpath also creates missing parents, so the order of
    // the entries does not matter.
    for (const char* d : {"", "/installer", "/qv_admin_light", "/qv_admin_light/css", "/qv_admin_light/shtml"})
      QVERIFY(QDir().mkpath(pkg_ + d));
    WriteFile(pkg_ + "/installer/license.txt", "qv_admin light licence\n\n1. You may use it.\n");
    WriteFile(pkg_ + "/installer/webserver_config.txt", "Configuring another web server\nmap .qvc to CGI\n");
    WriteFile(pkg_ + "/qv_admin_light.qvc", "#!/bin/sh\n");
    // conf.xml uses CRLF line ends, as a file from the package would.
    WriteFile(pkg_ + "/qv_admin_light/conf.xml", "<conf>\r\n  <enabled>true</enabled>\r\n</conf>\r\n");
    // Enough files that the copy's progress has something to show.
    for (int i = 0; i < 40; ++i)
      WriteFile(pkg_ + QString("/qv_admin_light/shtml/page%1.shtml").arg(i), QByteArray(20000, 'x'));
    // Lies outside the package. Its commented-out AddHandler line is the one the Apache test
    // expects the memo to rewrite.
    WriteFile(tmp_.path() + "/httpd.conf", "ServerRoot \"/x\"\n#AddHandler cgi-script .cgi\n");
    // QV_BINARY_DIR is supplied at compile time, so screenshots land under the build tree.
    shots_ = QString(QV_BINARY_DIR) + "/artifacts/installer_gui";
    QVERIFY(QDir().mkpath(shots_));
  }

  void licenceBoxGatesContinue() {
    InstallerWindow w(pkg_);
    w.show();
    QCOMPARE(w.windowTitle(), QString("qv_admin Installation"));
    QCOMPARE(Find<QLabel>(w, "HeaderLabel")->text(), QString("qv_admin_light Installer"));
    // Equal minimum and maximum sizes mean the window cannot be resized.
    QCOMPARE(w.minimumSize(), w.maximumSize());  // fixed size
    QVERIFY(Find<QPlainTextEdit>(w, "LicenseMemo")->toPlainText().startsWith("qv_admin light licence"));
    QVERIFY(Find<QPlainTextEdit>(w, "LicenseMemo")->isReadOnly());
    auto* box = Find<QCheckBox>(w, "licenceCheckbox");
    QCOMPARE(box->text(), QString("I agree with the license conditions"));
    QVERIFY(box->font().bold());
    QCOMPARE(Continue(w)->text(), QString("Continue"));
    // Continue starts disabled until the licence is accepted.
    QVERIFY(!Continue(w)->isEnabled());
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);  // keyboard works as the mouse does
    QVERIFY(Continue(w)->isEnabled());
    Shot(w, "1-licence");
    // A second Space unticks the box, and Continue is disabled again: the gate follows the box
    // both ways.
    QTest::keyClick(box, Qt::Key_Space);
    QVERIFY(!Continue(w)->isEnabled());
  }

  void apachePathStepByStep() {
    const QString target = tmp_.path() + "/www/tool";
    InstallerWindow w(pkg_);
    w.show();
    QTest::mouseClick(Find<QCheckBox>(w, "licenceCheckbox"), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QCOMPARE(ToDo(w), QString("Choose installation directory"));
    QVERIFY(Find<QWidget>(w, "InstallDirectoryList")->isVisible());
    QVERIFY(Find<QWidget>(w, "InstallDriveCombo")->isVisible());
    // The suggested directory is the test process's current directory.
    QCOMPARE(Find<QLineEdit>(w, "InstallDrive")->text(), QDir::currentPath());
    Shot(w, "2-directory");

    Find<QLineEdit>(w, "InstallDrive")->setText(target);
    QSignalSpy copied(&w, &InstallerWindow::CopyFinished);
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    // While the worker copies, the window says so and answers.
    QCOMPARE(ToDo(w), QString("Copying files, please wait..."));
    // Continue stays disabled while the worker copies, so a second copy cannot start.
    QVERIFY(!Continue(w)->isEnabled());
    QVERIFY(Find<QWidget>(w, "CopyProgress")->isVisible());
    Shot(w, "2b-copying");
    QVERIFY(copied.count() == 1 || copied.wait(20000));
    QCOMPARE(copied.first().first().toBool(), true);
    // page39 is the last of the 40 pages (0 to 39), so its presence shows the whole tree arrived.
    QVERIFY(QFile::exists(target + "/qv_admin_light/shtml/page39.shtml"));

    QCOMPARE(ToDo(w), QString("Webserver configuration"));
    QVERIFY(!Continue(w)->isEnabled());
    // Right after the copy neither radio button is checked, and the httpd.conf controls stay
    // hidden until Apache is picked.
    QVERIFY(!Find<QWidget>(w, "HttpdButton")->isVisible());
    QVERIFY(!Find<QWidget>(w, "WebserverLabel1")->isVisible());
    QVERIFY(!Find<QRadioButton>(w, "ApacheRadioButton")->isChecked());
    QVERIFY(!Find<QRadioButton>(w, "NotApacheRadioButton")->isChecked());
    QTest::mouseClick(Find<QRadioButton>(w, "ApacheRadioButton"), Qt::LeftButton, {}, QPoint(4, 4));
    QVERIFY(Find<QWidget>(w, "HttpdButton")->isVisible());
    QCOMPARE(Find<QLabel>(w, "WebserverLabel1")->text(), QString("Please enter the path to Apache's httpd.conf file"));
    // Picking Apache alone does not enable Continue; a chosen httpd.conf is also needed.
    QVERIFY(!Continue(w)->isEnabled());
    // A cancelled dialog changes nothing; a chosen file enables Continue.
    w.WebServer()->ChooseHttpdFile = [] { return QString(); };
    QTest::mouseClick(Find<QPushButton>(w, "HttpdButton"), Qt::LeftButton);
    QVERIFY(!Continue(w)->isEnabled());
    const QString conf = tmp_.path() + "/httpd.conf";
    w.WebServer()->ChooseHttpdFile = [conf] { return conf; };
    QTest::mouseClick(Find<QPushButton>(w, "HttpdButton"), Qt::LeftButton);
    QVERIFY(Continue(w)->isEnabled());
    Shot(w, "3-webserver");

    QTest::mouseClick(Continue(w), Qt::LeftButton);
    // On the configuration page the button reads Finishing and stays disabled until the changes
    // are applied.
    QCOMPARE(Continue(w)->text(), QString("Finishing"));
    QVERIFY(!Continue(w)->isEnabled());
    const QString memo = Find<QPlainTextEdit>(w, "ConfigMemo")->toPlainText();
    // The memo begins with a Directory block for the chosen target. QVERIFY2 prints the whole memo
    // when the check fails.
    QVERIFY2(memo.startsWith("The following lines have to be changed in your httpd.conf:\n\n\nAdd the following lines: \n"
                             "<Directory \"" + target + "/\">"),
             qPrintable(memo));
    QVERIFY(memo.contains("OldLine: #AddHandler cgi-script .cgi\nNewLine: AddHandler cgi-script .qvc .cgi"));
    // The bounds on slow clients are listed with their reason.
    QVERIFY2(memo.contains("must not hold a worker.\n<IfModule reqtimeout_module>\n    RequestReadTimeout ") &&
                 memo.contains("\nTimeout 60") && memo.contains("SetEnv ap_trust_cgilike_cl 1"),
             qPrintable(memo));
    // The _htaccess file is written into the target when the configuration page opens, before
    // anything is applied.
    QVERIFY(QFile::exists(target + "/_htaccess"));
    auto* apply = Find<QPushButton>(w, "ApacheChangeButton");
    QCOMPARE(apply->text(), QString("Apply changes"));
    QCOMPARE(Find<QPushButton>(w, "ApacheDontChangeButton")->text(), QString("Make changes manually"));
    Shot(w, "4-configuration");
    // Applying adds "httpd.conf changed" to the memo, enables Continue and disables the apply
    // button, so the changes cannot be applied twice.
    QTest::mouseClick(apply, Qt::LeftButton);
    QVERIFY(Find<QPlainTextEdit>(w, "ConfigMemo")->toPlainText().endsWith("\n\nhttpd.conf changed"));
    QVERIFY(Continue(w)->isEnabled());
    QVERIFY(!apply->isEnabled());
    Shot(w, "4b-configuration-applied");

    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QCOMPARE(ToDo(w), QString("Installation completed"));
    QCOMPARE(Continue(w)->text(), QString("Close"));
    const char* finish[] = {"Installation completed", "Please restart your webserver",
                            "then you can login to qv_admin on the URL",
                            "http:// <your_server> / >your_selected_directory> / qv_admin_light.qvc",
                            "please use the following username / password", "admin / quill",
                            "Change your password after your first login!"};
    // Labels FinishLabel1 to FinishLabel7 must match finish[0] to finish[6] in order.
    for (int i = 0; i < 7; ++i)
      QCOMPARE(Find<QLabel>(w, qPrintable(QString("FinishLabel%1").arg(i + 1)))->text(), QString(finish[i]));
    QVERIFY(Find<QLabel>(w, "FinishLabel6")->font().bold());
    Shot(w, "5-finish");
    // On the last page the button reads Close, and clicking it hides the window.
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QVERIFY(!w.isVisible());
  }

  void otherServerPathAndAChosenPassword() {
    const QString target = tmp_.path() + "/other/tool";
    InstallerWindow w(pkg_);
    w.show();
    QTest::mouseClick(Find<QCheckBox>(w, "licenceCheckbox"), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    // The two password fields match. The finish page then shows a placeholder instead of the
    // default pair, and conf.xml gains an adminpassword element.
    Find<QLineEdit>(w, "AdminPasswordEdit")->setText("s3cret");
    Find<QLineEdit>(w, "AdminPasswordRepeatEdit")->setText("s3cret");
    Find<QLineEdit>(w, "InstallDrive")->setText(target);
    QSignalSpy copied(&w, &InstallerWindow::CopyFinished);
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QVERIFY(copied.count() == 1 || copied.wait(20000));
    QTest::mouseClick(Find<QRadioButton>(w, "NotApacheRadioButton"), Qt::LeftButton, {}, QPoint(4, 4));
    // Choosing the other server enables Continue at once, with no httpd.conf to pick.
    QVERIFY(Continue(w)->isEnabled());
    QVERIFY(!Find<QWidget>(w, "HttpdButton")->isVisible());
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    // The memo shows installer/webserver_config.txt from the package.
    QVERIFY(Find<QPlainTextEdit>(w, "ConfigMemo")->toPlainText().startsWith("Configuring another web server\nmap .qvc to CGI\n"));
    QVERIFY(!Find<QWidget>(w, "ApacheChangeButton")->isVisible());
    QVERIFY(!Find<QWidget>(w, "ApacheDontChangeButton")->isVisible());
    QVERIFY(Continue(w)->isEnabled());
    // Without Apache no _htaccess is written.
    QVERIFY(!QFile::exists(target + "/_htaccess"));
    Shot(w, "4c-configuration-other-server");
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QCOMPARE(Find<QLabel>(w, "FinishLabel6")->text(), QString("admin / (the password you chose)"));
    QFile conf(target + "/qv_admin_light/conf.xml");
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QVERIFY(conf.readAll().contains("<adminpassword>"));
  }

  void failingCopyShowsAMessageBoxAndStays() {
    // A regular file sits where the target's parent directory should be, so creating blocker/tool
    // fails.
    WriteFile(tmp_.path() + "/blocker", "a file where a directory should go");
    InstallerWindow w(pkg_);
    w.show();
    QTest::mouseClick(Find<QCheckBox>(w, "licenceCheckbox"), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    Find<QLineEdit>(w, "InstallDrive")->setText(tmp_.path() + "/blocker/tool");
    QString shown;
    // The failure message box is modal. This timer checks every 20 ms for the active modal widget,
    // records its text, saves its picture and accepts it, so the window can go on and emit
    // CopyFinished.
    QTimer poll;
    // Passing this as the context ties the connection to the test object, and the lambda captures
    // the locals by reference.
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll.stop();
      shown = box->text();
      box->grab().save(shots_ + "/6-copy-failed.png");
      box->accept();
    });
    poll.start(20);
    QSignalSpy copied(&w, &InstallerWindow::CopyFinished);
    QTest::mouseClick(Continue(w), Qt::LeftButton);
    QVERIFY(copied.count() == 1 || copied.wait(20000));
    // The false flag reports the failed copy.
    QCOMPARE(copied.first().first().toBool(), false);
    QCOMPARE(shown, "cannot create the directory " + tmp_.path() + "/blocker/tool: Not a directory");
    // The window returns to the directory page with Continue and the path field enabled, so
    // another directory can be tried.
    QCOMPARE(ToDo(w), QString("Choose installation directory"));
    QVERIFY(Continue(w)->isEnabled());
    QVERIFY(Find<QLineEdit>(w, "InstallDrive")->isEnabled());
  }
};

// The .moc include is needed because this Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(InstallerGuiTest)
#include "installer_gui_test.moc"
