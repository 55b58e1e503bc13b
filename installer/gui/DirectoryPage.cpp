/*
 * Lets the user pick the installation directory and enter the admin password twice. A combo lists
 * each mounted, ready volume's root. A directory-only tree is rerooted at the chosen root, and
 * picking a tree entry writes its native path into the path field. Show selects the volume that
 * holds the model's InstallDrive and highlights that directory. Commit checks the passwords and
 * writes the normalised path and password back to the model. SetBusy locks the inputs while the
 * copy runs.
 */
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStorageInfo>
#include <QTreeView>
#include <QVBoxLayout>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

namespace {

// The mount point that holds `path`: the longest one it begins with.
int DriveOf(const QComboBox* drives, const QString& path) {
  // Example: with roots "/" and "/home", "/home/x" matches both, and "/home" wins by length (5
  // over 1). "/homework" fails the "/home/" prefix and falls back to "/". With no match, or an
  // empty combo, the result is -1.
  int best = -1;
  qsizetype bestLength = -1;
  for (int i = 0; i < drives->count(); ++i) {
    QString root = drives->itemData(i).toString();
    // The separator is appended so that "/home" does not claim "/homework"; a root that already
    // ends in '/' is used as it is.
    QString prefix = root.endsWith('/') ? root : root + '/';
    if ((path == root || path.startsWith(prefix)) && root.size() > bestLength) {
      best = i;
      bestLength = root.size();
    }
  }
  return best;
}

}  // namespace

DirectoryPage::DirectoryPage(InstallerWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
  drives_ = new QComboBox(this);
  drives_->setObjectName("InstallDriveCombo");
  QStringList roots;
  for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
    if (volume.isValid() && volume.isReady()) roots << volume.rootPath();
  // Each root appears once and in sorted order; the item data holds the root for SelectDrive and
  // DriveOf.
  roots.removeDuplicates();
  roots.sort();
  for (const QString& root : roots) drives_->addItem(root, root);

  files_ = new QFileSystemModel(this);
  // Only directories are listed, without the "." and ".." entries.
  files_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  // Watching from the file system's root lets the model hand out an index for a path on any
  // volume.
  files_->setRootPath(QDir::rootPath());
  tree_ = new QTreeView(this);
  tree_->setObjectName("InstallDirectoryList");
  tree_->setModel(files_);
  // Only the name column stays visible.
  for (int c = 1; c < files_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->header()->hide();

  path_ = new QLineEdit(this);
  path_->setObjectName("InstallDrive");
  password_ = new QLineEdit(this);
  password_->setObjectName("AdminPasswordEdit");
  password_->setEchoMode(QLineEdit::Password);
  repeat_ = new QLineEdit(this);
  repeat_->setObjectName("AdminPasswordRepeatEdit");
  repeat_->setEchoMode(QLineEdit::Password);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(drives_);
  layout->addWidget(tree_, 1);
  layout->addWidget(path_);
  auto* form = new QFormLayout;
  form->addRow(new QLabel(text::kPasswordLabel, this), password_);
  form->addRow(new QLabel(text::kPasswordRepeatLabel, this), repeat_);
  form->addRow(new QLabel(text::kPasswordNote, this));
  layout->addLayout(form);

  // This is connected after the combo is filled, so filling it does not reroot the tree; that
  // happens in Show or when the user picks a volume.
  connect(drives_, &QComboBox::currentIndexChanged, this, &DirectoryPage::SelectDrive);
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // An invalid index, as when the current entry is cleared, leaves the path field as
            // typed.
            if (current.isValid()) path_->setText(QDir::toNativeSeparators(files_->filePath(current)));
          });
}

void DirectoryPage::SelectDrive(int index) {
  if (index < 0) return;
  const QString root = drives_->itemData(index).toString();
  tree_->setRootIndex(files_->index(root));
}

void DirectoryPage::ShowDirectory(const QString& path) {
  const int drive = DriveOf(drives_, path);
  if (drive >= 0) {
    // The blocker stops currentIndexChanged from rerooting a second time. SelectDrive is called
    // directly, so the tree is rerooted even when the index was already current.
    QSignalBlocker block(drives_);
    drives_->setCurrentIndex(drive);
    SelectDrive(drive);
  }
  // The index is invalid when the model has no entry for the path, for example an empty path; then
  // only the path field is filled.
  const QModelIndex index = files_->index(path);
  if (index.isValid()) {
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index);
  }
  path_->setText(QDir::toNativeSeparators(path));
}

void DirectoryPage::Show() {
  // The list starts at the working directory, which the model put in the
  // path field when the step began.
  ShowDirectory(QString::fromLocal8Bit(model_.InstallDrive.c_str()));
}

bool DirectoryPage::Commit(QString& error) {
  // The check comes first, so a mismatch leaves every model field untouched.
  if (password_->text() != repeat_->text()) {
    error = text::kPasswordsDiffer;
    return false;
  }
  // Example: " sub/../qv/ " with working directory /opt becomes "/opt/qv" after trimming,
  // resolving and cleaning. An empty field stays empty.
  QString path = QDir::fromNativeSeparators(path_->text().trimmed());
  if (!path.isEmpty() && QDir::isRelativePath(path)) path = QDir::current().absoluteFilePath(path);
  model_.InstallDrive = QDir::toNativeSeparators(QDir::cleanPath(path)).toLocal8Bit().toStdString();
  // The pages take passwords as Latin-1 bytes; the digest is over the same bytes.
  model_.AdminPassword = password_->text().toLatin1().toStdString();
  return true;
}

void DirectoryPage::SetBusy(bool busy) {
  // The window disables Continue separately; this covers every input the page itself owns.
  for (QWidget* w : {static_cast<QWidget*>(drives_), static_cast<QWidget*>(tree_), static_cast<QWidget*>(path_),
                     static_cast<QWidget*>(password_), static_cast<QWidget*>(repeat_)})
    w->setEnabled(!busy);
}

}  // namespace qv::installer
