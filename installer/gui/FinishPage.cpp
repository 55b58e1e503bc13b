/*
 * Builds one selectable label for each line the model's FinishLines returns, named FinishLabel1
 * onwards, with the first and sixth in bold. Show then copies the current texts into those labels.
 */
#include <QLabel>
#include <QVBoxLayout>

#include "installer/Wizard.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

FinishPage::FinishPage(InstallerWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The number of labels is fixed here, from the lines the model reports at construction.
  const size_t count = model_.FinishLines().size();
  for (size_t i = 0; i < count; ++i) {
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("FinishLabel%1").arg(i + 1));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The heading and the login stand out.
    if (i == 0 || i == 5) {
      QFont bold = label->font();
      bold.setBold(true);
      label->setFont(bold);
    }
    layout->addWidget(label);
    lines_ << label;
  }
  layout->addStretch(1);
}

void FinishPage::Show() {
  const auto texts = model_.FinishLines();
  // Show needs FinishLines to return at least as many lines as there are labels; the texts are
  // read as Latin-1.
  for (qsizetype i = 0; i < lines_.size(); ++i) lines_[i]->setText(QString::fromLatin1(texts[i].c_str()));
}

}  // namespace qv::installer
