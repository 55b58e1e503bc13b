/*
 * Builds the fixed-size installer dialog and drives the model through its steps. Refresh reads the
 * model to set the status label, the Continue caption and its enabled state, and the visible page.
 * ContinueClicked dispatches on the current step. In the Directory step it commits the page and
 * runs DeployFiles on a QThread, which reports progress through queued calls. The thread's
 * finished handler ends the copy on the GUI thread. While worker_ is non-null, Continue, closing
 * and Escape all do nothing.
 */
#include "installer/gui/InstallerWindow.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include "installer/Texts.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

namespace {

constexpr int kWidth = 680;
constexpr int kHeight = 520;

// Model paths and errors use the local 8-bit encoding; the step label and caption are read as
// Latin-1 in Refresh.
QString FromLocal(const std::string& s) { return QString::fromLocal8Bit(s.c_str()); }

}  // namespace

InstallerWindow::InstallerWindow(const QString& package, QWidget* parent)
    : QDialog(parent), model_(package.toLocal8Bit().toStdString()) {
  setObjectName("InstallerWindow");
  setWindowTitle(text::kWindowTitle);
  // Without the maximize hint the title bar offers no maximize button, which matches the fixed
  // size.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setFixedSize(kWidth, kHeight);
  setSizeGripEnabled(false);

  auto* header = new QLabel(text::kHeader, this);
  header->setObjectName("HeaderLabel");
  QFont big = header->font();
  // The header font is 1.5 times the default size, so a 9-point default becomes 13.5 points.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  header->setFont(big);
  toDo_ = new QLabel(this);
  toDo_->setObjectName("ToDoLabel");
  QFont bold = toDo_->font();
  bold.setBold(true);
  toDo_->setFont(bold);
  toDo_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);

  pages_ = new QStackedWidget(this);
  licence_ = new LicencePage(model_, pages_);
  directory_ = new DirectoryPage(model_, pages_);
  webServer_ = new WebServerPage(model_, pages_);
  config_ = new ConfigPage(model_, pages_);
  finish_ = new FinishPage(model_, pages_);
  licence_->setObjectName("LicencePage");
  directory_->setObjectName("DirectoryPage");
  webServer_->setObjectName("WebserverPanel");
  config_->setObjectName("ConfigPanel");
  finish_->setObjectName("FinishPanel");
  // The first page added, the licence page, becomes the stack's initial page; later switches use
  // setCurrentWidget, so the order matters only for that.
  for (QWidget* page : {static_cast<QWidget*>(licence_), static_cast<QWidget*>(directory_),
                        static_cast<QWidget*>(webServer_), static_cast<QWidget*>(config_),
                        static_cast<QWidget*>(finish_)})
    pages_->addWidget(page);

  progress_ = new QProgressBar(this);
  progress_->setObjectName("CopyProgress");
  copying_ = new QLabel(this);
  copying_->setObjectName("CopyingLabel");
  copying_->setMinimumWidth(1);  // long paths must not widen a fixed window
  continue_ = new QPushButton(this);
  continue_->setObjectName("Continue1Button");
  continue_->setDefault(true);

  auto* top = new QHBoxLayout;
  top->addWidget(header);
  top->addStretch(1);
  top->addWidget(toDo_);
  auto* bottom = new QHBoxLayout;
  auto* status = new QVBoxLayout;
  status->addWidget(progress_);
  status->addWidget(copying_);
  bottom->addLayout(status, 1);
  bottom->addSpacing(12);
  bottom->addWidget(continue_, 0, Qt::AlignBottom);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(rule);
  layout->addWidget(pages_, 1);
  layout->addLayout(bottom);

  auto refresh = [this] { Refresh(); };
  // DirectoryPage has no Changed signal; the window refreshes after each Continue and after the
  // copy instead.
  connect(licence_, &LicencePage::Changed, this, refresh);
  connect(webServer_, &WebServerPage::Changed, this, refresh);
  connect(config_, &ConfigPage::Changed, this, refresh);
  connect(webServer_, &WebServerPage::Failed, this, &InstallerWindow::ShowError);
  connect(config_, &ConfigPage::Failed, this, &InstallerWindow::ShowError);
  connect(continue_, &QPushButton::clicked, this, &InstallerWindow::ContinueClicked);

  std::string error;
  const bool loaded = model_.LoadLicense(error);
  // Refresh runs even if loading failed: the licence page then shows with its checkbox disabled,
  // so Continue can never be enabled.
  Refresh();
  if (!loaded) {
    // Said once the window is on screen; the wizard stays on this page.
    QTimer::singleShot(0, this, [this, error] { ShowError(FromLocal(error)); });
  }
}

InstallerWindow::~InstallerWindow() {
  // The worker's lambda uses this and model_, so the destructor waits for it before the members
  // are destroyed.
  if (worker_) worker_->wait();
}

void InstallerWindow::Refresh() {
  toDo_->setText(QString::fromLatin1(model_.ToDoLabel().c_str()));
  continue_->setText(QString::fromLatin1(model_.ContinueCaption().c_str()));
  // The button stays disabled during a copy even if the model allows Continue.
  continue_->setEnabled(model_.ContinueEnabled && !worker_);
  progress_->setVisible(worker_ != nullptr);
  copying_->setVisible(worker_ != nullptr);
  // The Directory case does not call Show: ShowDirectory rewrites the path field from the model,
  // so calling it on every Refresh would overwrite what the user typed. It is shown once in
  // ContinueClicked instead.
  QWidget* page = licence_;
  switch (model_.Step) {
    case WizardStep::Licence: licence_->Show(); break;
    case WizardStep::Directory: page = directory_; break;
    case WizardStep::WebServer: page = webServer_; webServer_->Show(); break;
    case WizardStep::Configuration: page = config_; config_->Show(); break;
    case WizardStep::Finish:
    case WizardStep::Closed: page = finish_; finish_->Show(); break;
  }
  pages_->setCurrentWidget(page);
}

void InstallerWindow::ContinueClicked() {
  // This is the same condition Refresh uses to enable the button.
  if (worker_ || !model_.ContinueEnabled) return;
  std::string error;
  switch (model_.Step) {
    case WizardStep::Licence:
      // On failure the model keeps its step, so the page stays and no Refresh is needed.
      if (!model_.Continue(error)) return ShowError(FromLocal(error));
      directory_->Show();
      break;
    case WizardStep::Directory: {
      QString why;
      if (!directory_->Commit(why)) return ShowError(why);
      StartCopy();
      return;
    }
    case WizardStep::WebServer:
    case WizardStep::Configuration:
      if (!model_.Continue(error)) return ShowError(FromLocal(error));
      break;
    case WizardStep::Finish:
      // The result is ignored; the dialog closes as accepted either way.
      model_.Continue(error);
      accept();
      return;
    case WizardStep::Closed:
      return;
  }
  Refresh();
}

void InstallerWindow::StartCopy() {
  model_.BeginCopy();
  directory_->SetBusy(true);
  // A range of 0 to 0 shows a busy bar until the first report brings the total.
  progress_->setRange(0, 0);
  copying_->clear();
  // The worker reads the model's fields, which the busy page no longer
  // changes, and reports each file through the window's event queue.
  worker_ = QThread::create([this] {
    // copyOk_ and copyError_ are written on the worker thread and read only in the finished
    // handler, which runs on the window's thread after the worker's function has returned.
    copyOk_ = model_.DeployFiles(
        [this](size_t done, size_t total, const std::string& target) {
          const QString file = FromLocal(target);
          // Queued invocation keeps every widget change on the GUI thread; the path is converted
          // first and captured by value.
          QMetaObject::invokeMethod(
              this,
              [this, done, total, file] {
                progress_->setRange(0, static_cast<int>(total));
                progress_->setValue(static_cast<int>(done));
                copying_->setText(file);
              },
              Qt::QueuedConnection);
        },
        copyError_);
  });
  connect(worker_, &QThread::finished, this, [this] {
    // The thread is deleted later because this handler runs inside its own finished signal.
    // worker_ is cleared before Refresh so that Continue comes back and the progress widgets are
    // hidden.
    worker_->deleteLater();
    worker_ = nullptr;
    model_.EndCopy(copyOk_);
    directory_->SetBusy(false);
    Refresh();
    if (!copyOk_) ShowError(FromLocal(copyError_));
    // The error box is modal, so on failure this signal follows its dismissal.
    emit CopyFinished(copyOk_);
  });
  // This runs after worker_ is set and before the thread starts, so the button is already disabled
  // and the progress bar visible.
  Refresh();
  worker_->start();
}

void InstallerWindow::ShowError(const QString& error) {
  QMessageBox::critical(this, text::kWindowTitle, error);
}

void InstallerWindow::closeEvent(QCloseEvent* event) {
  // Half a copy is worse than a finished one: the window waits for it.
  if (worker_) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void InstallerWindow::reject() {
  // Escape and other rejects are ignored while the copy runs, in the same way as closeEvent.
  if (!worker_) QDialog::reject();
}

}  // namespace qv::installer
