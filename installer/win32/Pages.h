// The wizard's pages in plain Win32: each shows one step's controls and reads
// and writes the model's fields; the window moves between them.
#pragma once

#include <functional>
#include <string>

#include "installer/win32/Controls.h"

namespace qv::installer::win32 {

class LicencePage : public Page {
 public:
  using Page::Page;
  void Create() override;
  void Show() override;
  bool Command(int id, int code) override;
 private:
  HWND memo_ = nullptr;
  HWND agree_ = nullptr;
};

class DirectoryPage : public Page {
 public:
  using Page::Page;
  void Create() override;
  // Lists the directory the model's path field names.
  void Show() override;
  bool Command(int id, int code) override;
  // Copies the page's fields into the model; false when they cannot be used.
  bool Commit(std::string& error);
  void SetBusy(bool busy);
 private:
  // Lists the sub-directories of `dir` and shows `dir` in the path field.
  void ListDirectory(const std::string& dir);
  HWND drives_ = nullptr;
  HWND list_ = nullptr;
  HWND path_ = nullptr;
  HWND password_ = nullptr;
  HWND repeat_ = nullptr;
  std::string listed_;  // the directory the list shows
};

class WebServerPage : public Page {
 public:
  explicit WebServerPage(PageContext& context);
  void Create() override;
  void Show() override;
  bool Command(int id, int code) override;
  // Asks for httpd.conf ("" when cancelled); the default is the system's
  // file-open dialog.
  std::function<std::string()> ChooseHttpdFile;
 private:
  void Update();
  HWND apache_ = nullptr;
  HWND other_ = nullptr;
  HWND label_ = nullptr;
  HWND button_ = nullptr;
  HWND chosen_ = nullptr;
};

class ConfigPage : public Page {
 public:
  using Page::Page;
  void Create() override;
  void Show() override;
  bool Command(int id, int code) override;
 private:
  HWND memo_ = nullptr;
  HWND apply_ = nullptr;
  HWND manual_ = nullptr;
};

class FinishPage : public Page {
 public:
  using Page::Page;
  void Create() override;
  void Show() override;
  bool Command(int, int) override { return false; }
};

}  // namespace qv::installer::win32
