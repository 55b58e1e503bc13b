// The installation window: a fixed dialog with a header, the status label
// that names the step, the pages in one place, and the one Continue button.
// The pages show the model's fields; the window moves the model from step to
// step and runs the copy on a worker thread, so that the window keeps
// answering and shows the file being copied.
#pragma once

#include <QDialog>
#include <QString>

#include "installer/Wizard.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QThread;

namespace qv::installer {

class LicencePage;
class DirectoryPage;
class WebServerPage;
class ConfigPage;
class FinishPage;

class InstallerWindow : public QDialog {
  Q_OBJECT
 public:
  // `package` is the directory of the installation package.
  explicit InstallerWindow(const QString& package, QWidget* parent = nullptr);
  ~InstallerWindow() override;

  InstallerWizard& Model() { return model_; }
  WebServerPage* WebServer() { return webServer_; }
  bool IsCopying() const { return worker_ != nullptr; }

 signals:
  // After the copy has ended and the window shows its outcome.
  void CopyFinished(bool succeeded);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void ContinueClicked();
  void StartCopy();
  void Refresh();
  void ShowError(const QString& error);

  InstallerWizard model_;
  QLabel* toDo_;
  QStackedWidget* pages_;
  LicencePage* licence_;
  DirectoryPage* directory_;
  WebServerPage* webServer_;
  ConfigPage* config_;
  FinishPage* finish_;
  QProgressBar* progress_;
  QLabel* copying_;
  QPushButton* continue_;
  QThread* worker_ = nullptr;
  bool copyOk_ = false;
  std::string copyError_;
};

}  // namespace qv::installer
