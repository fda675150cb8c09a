#include "PermissionDialog.h"

#include <QPushButton>

#include "ui/PlainTextLabel.h"

namespace tovrin::input {

PermissionDialog::PermissionDialog(std::function<void()> allow)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint), allow_(std::move(allow)) {
  setWindowTitle(kTitle);
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* label = new ui::PlainTextLabel(kQuestion, this);
  label->setWordWrap(true);
  label->setGeometry(20, 20, kWidth - 40, 60);
  QFont f = label->font();
  f.setPixelSize(14);
  label->setFont(f);
  denyButton_ = new QPushButton("Don't Allow", this);
  allowButton_ = new QPushButton("Allow", this);
  denyButton_->setObjectName("deny");
  allowButton_->setObjectName("allow");
  denyButton_->setGeometry(kDenyCentre.x() - 55, kDenyCentre.y() - 16, 110, 32);
  allowButton_->setGeometry(kAllowCentre.x() - 55, kAllowCentre.y() - 16, 110, 32);
  allowButton_->setDefault(true);
  connect(allowButton_, &QPushButton::clicked, this, [this] {
    if (allow_) allow_();
    hide();
  });
  connect(denyButton_, &QPushButton::clicked, this, [this] { hide(); });
}

void PermissionDialog::ask() {
  if (!isVisible()) show();
  raise();
  activateWindow();
}

}  // namespace tovrin::input
