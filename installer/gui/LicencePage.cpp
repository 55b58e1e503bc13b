/*
 * Shows the licence text in a read-only, fixed-width box with an always-visible scroll bar, plus
 * an acceptance checkbox. Toggling the box records acceptance in the model and emits Changed, so
 * the window refreshes Continue. Show copies the model's text, load state and acceptance into the
 * widgets.
 */
#include <QCheckBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

LicencePage::LicencePage(InstallerWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("LicenseMemo");
  memo_->setReadOnly(true);
  memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  agree_ = new QCheckBox(text::kLicenceCheckbox, this);
  agree_->setObjectName("licenceCheckbox");
  QFont bold = agree_->font();
  bold.setBold(true);
  agree_->setFont(bold);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(memo_);
  layout->addWidget(agree_);
  // setChecked in Show fires this only when the state differs, and then writes back the model's
  // own value, so a Refresh, Show and toggle cycle settles after one round.
  connect(agree_, &QCheckBox::toggled, this, [this](bool on) {
    model_.SetLicenceAccepted(on);
    emit Changed();
  });
}

void LicencePage::Show() {
  // The licence file is Latin-1 text, as every file of the package.
  memo_->setPlainText(QString::fromLatin1(model_.LicenseText.data(), static_cast<qsizetype>(model_.LicenseText.size())));
  // If the licence failed to load, the box stays disabled and the licence cannot be accepted.
  agree_->setEnabled(model_.LicenseLoaded);
  agree_->setChecked(model_.LicenceAccepted);
}

}  // namespace qv::installer
