// The wizard's pages: each shows one step's controls and reads and writes the
// model's fields; the window moves between them. Object names are the
// controls' names, which tests and screenshots find them by.
#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTreeView;

namespace qv::installer {

class InstallerWizard;

class LicencePage : public QWidget {
  Q_OBJECT
 public:
  LicencePage(InstallerWizard& model, QWidget* parent = nullptr);
  void Show();
 signals:
  void Changed();
 private:
  InstallerWizard& model_;
  QPlainTextEdit* memo_;
  QCheckBox* agree_;
};

class DirectoryPage : public QWidget {
  Q_OBJECT
 public:
  DirectoryPage(InstallerWizard& model, QWidget* parent = nullptr);
  // Shows the directory list's current directory in the path field.
  void Show();
  // Copies the page's fields into the model; false when they cannot be used.
  bool Commit(QString& error);
  void SetBusy(bool busy);
 private:
  void SelectDrive(int index);
  void ShowDirectory(const QString& path);
  InstallerWizard& model_;
  QComboBox* drives_;
  QTreeView* tree_;
  QFileSystemModel* files_;
  QLineEdit* path_;
  QLineEdit* password_;
  QLineEdit* repeat_;
};

class WebServerPage : public QWidget {
  Q_OBJECT
 public:
  WebServerPage(InstallerWizard& model, QWidget* parent = nullptr);
  void Show();
  // Asks for httpd.conf; the default is the standard file dialog.
  std::function<QString()> ChooseHttpdFile;
 signals:
  void Changed();
  void Failed(const QString& error);
 private:
  void Update();
  InstallerWizard& model_;
  QRadioButton* apache_;
  QRadioButton* other_;
  QLabel* httpdLabel_;
  QPushButton* httpdButton_;
  QLabel* chosen_;
};

class ConfigPage : public QWidget {
  Q_OBJECT
 public:
  ConfigPage(InstallerWizard& model, QWidget* parent = nullptr);
  void Show();
 signals:
  void Changed();
  void Failed(const QString& error);
 private:
  InstallerWizard& model_;
  QPlainTextEdit* memo_;
  QPushButton* apply_;
  QPushButton* manual_;
};

class FinishPage : public QWidget {
  Q_OBJECT
 public:
  FinishPage(InstallerWizard& model, QWidget* parent = nullptr);
  void Show();
 private:
  InstallerWizard& model_;
  QList<QLabel*> lines_;
};

}  // namespace qv::installer
