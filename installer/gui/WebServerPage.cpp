/*
 * Qt page for choosing the web server: two radio buttons pick Apache or another server, and for
 * Apache a button asks for httpd.conf while a label shows the path the model holds. Each user
 * action goes to the model first, then Update redraws from the model's fields and Changed tells
 * the wizard. Show sets the radio buttons from the model when the page is entered, and a failed
 * load reaches the wizard through Failed instead.
 */
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "installer/Texts.h"
#include "installer/Wizard.h"
#include "installer/gui/Pages.h"

namespace qv::installer {

WebServerPage::WebServerPage(InstallerWizard& model, QWidget* parent) : QWidget(parent), model_(model) {
  auto* group = new QGroupBox(text::kWebServerGroup, this);
  apache_ = new QRadioButton(text::kApacheRadio, group);
  apache_->setObjectName("ApacheRadioButton");
  other_ = new QRadioButton(text::kOtherRadio, group);
  other_->setObjectName("NotApacheRadioButton");
  auto* radios = new QVBoxLayout(group);
  radios->addWidget(apache_);
  radios->addWidget(other_);

  httpdLabel_ = new QLabel(text::kHttpdLabel, this);
  httpdLabel_->setObjectName("WebserverLabel1");
  httpdButton_ = new QPushButton(text::kHttpdButton, this);
  httpdButton_->setObjectName("HttpdButton");
  chosen_ = new QLabel(this);
  chosen_->setObjectName("HttpdFileLabel");
  chosen_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(group);
  layout->addSpacing(12);
  layout->addWidget(httpdLabel_);
  auto* row = new QHBoxLayout;
  row->addWidget(httpdButton_);
  row->addWidget(chosen_, 1);
  layout->addLayout(row);
  layout->addStretch(1);

  // Replaceable; the default opens the file dialog at /etc.
  ChooseHttpdFile = [this] {
    return QFileDialog::getOpenFileName(this, text::kHttpdButton, QStringLiteral("/etc"));
  };
  connect(apache_, &QRadioButton::clicked, this, [this] {
    model_.ChooseApache();
    Update();
    emit Changed();
  });
  connect(other_, &QRadioButton::clicked, this, [this] {
    model_.ChooseOtherServer();
    Update();
    emit Changed();
  });
  connect(httpdButton_, &QPushButton::clicked, this, [this] {
    const QString file = ChooseHttpdFile();
    if (file.isEmpty()) return;  // cancelled: nothing changes
    std::string error;
    // The path crosses as local 8-bit text; on failure the model's message goes out through Failed
    // and the page is left as it was, with no Update or Changed.
    if (!model_.LoadHttpdConf(file.toLocal8Bit().toStdString(), error)) {
      emit Failed(QString::fromLocal8Bit(error.c_str()));
      return;
    }
    Update();
    emit Changed();
  });
}

// The httpd controls show only while Apache is selected; the label takes the model's path even
// while it is hidden.
void WebServerPage::Update() {
  httpdLabel_->setVisible(model_.ApacheSelected);
  httpdButton_->setVisible(model_.ApacheSelected);
  chosen_->setVisible(model_.ApacheSelected);
  chosen_->setText(QString::fromLocal8Bit(model_.HttpdPath.c_str()));
}

void WebServerPage::Show() {
  apache_->setChecked(model_.ApacheSelected);
  other_->setChecked(model_.OtherServerSelected);
  Update();
}

}  // namespace qv::installer
