/*
 * Shows the model's configuration memo in a read-only, fixed-width, unwrapped text box, with an
 * apply button and a manual button that appear only when Apache was chosen. Apply calls
 * ApplyHttpdConf: on failure it emits Failed with the model's reason and leaves the page as it
 * was. On success it redraws the page and emits Changed so the window refreshes. The manual button
 * hands over to ChangeManually and then emits Changed.
 */
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

ConfigPage::ConfigPage(InstallerWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("ConfigMemo");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  apply_ = new QPushButton(text::kApplyButton, this);
  apply_->setObjectName("ApacheChangeButton");
  manual_ = new QPushButton(text::kManualButton, this);
  manual_->setObjectName("ApacheDontChangeButton");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(apply_);
  buttons->addWidget(manual_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(memo_, 1);
  layout->addLayout(buttons);

  connect(apply_, &QPushButton::clicked, this, [this] {
    std::string error;
    if (!model_.ApplyHttpdConf(error)) {
      emit Failed(QString::fromLocal8Bit(error.c_str()));
      return;
    }
    // ApplyHttpdConf can change the memo and sets Applied, so the page is redrawn from the model
    // before the window refreshes.
    Show();
    emit Changed();
  });
  connect(manual_, &QPushButton::clicked, this, [this] {
    model_.ChangeManually();
    emit Changed();
  });
}

void ConfigPage::Show() {
  QStringList lines;
  for (const auto& line : model_.ConfigMemo) lines << QString::fromLocal8Bit(line.c_str());
  memo_->setPlainText(lines.join('\n'));
  apply_->setVisible(model_.ApacheSelected);
  manual_->setVisible(model_.ApacheSelected);
  // Once httpd.conf has been written, the button stays disabled, because a second apply would
  // change nothing.
  apply_->setEnabled(!model_.Applied);
}

}  // namespace qv::installer
