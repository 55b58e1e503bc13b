// The installation window in plain Win32: a fixed dialog with a header, the
// status label that names the step, the pages in one place, and the one
// Continue button. The pages show the model's fields; the window moves the
// model from step to step and runs the copy on a worker thread, so that the
// window keeps answering and shows the file being copied.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "installer/Wizard.h"
#include "installer/win32/Controls.h"

namespace qv::installer::win32 {

class LicencePage;
class DirectoryPage;
class WebServerPage;
class ConfigPage;
class FinishPage;

class InstallerWindow {
 public:
  // `package` is the directory of the installation package.
  explicit InstallerWindow(std::string package);
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Creates the window (shown with `show`); false when the system refuses.
  bool Create(int show);
  HWND Handle() const { return window_; }
  InstallerWizard& Model() { return model_; }
  WebServerPage& WebServer() { return *webServer_; }
  bool IsCopying() const { return worker_.joinable(); }
  // Set when the window has closed (Close on the last page, or the system
  // menu), and the process's message loop may end.
  bool Closed() const { return closed_; }

  // Says an error; the default is a message box over the window.
  std::function<void(const std::string&)> ShowError;
  // Called when a copy has ended and the window shows its outcome.
  std::function<void(bool succeeded)> CopyFinished;

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ContinueClicked();
  void StartCopy();
  void CopyEnded();
  void Refresh();

  InstallerWizard model_;
  Fonts fonts_;
  PageContext context_;
  std::unique_ptr<LicencePage> licence_;
  std::unique_ptr<DirectoryPage> directory_;
  std::unique_ptr<WebServerPage> webServer_;
  std::unique_ptr<ConfigPage> config_;
  std::unique_ptr<FinishPage> finish_;
  Page* shown_ = nullptr;
  HWND window_ = nullptr;
  HWND toDo_ = nullptr;
  HWND progress_ = nullptr;
  HWND copying_ = nullptr;
  HWND continue_ = nullptr;
  std::string licenceError_;
  bool closed_ = false;

  std::thread worker_;
  bool copyOk_ = false;
  std::string copyError_;
  std::mutex progressLock_;
  std::string copyingFile_;  // under progressLock_
};

// Opens the window over the package in `package` and runs it until it
// closes; the process's exit code.
int RunInstallerWindow(const std::string& package);

}  // namespace qv::installer::win32
