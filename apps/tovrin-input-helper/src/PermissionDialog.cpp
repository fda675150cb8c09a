#include "PermissionDialog.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "ui/PlainTextLabel.h"

namespace tovrin::input {
namespace {

// A push button drawn by the dialog itself: a rounded face (filled in the accent colour for
// the default button) and, while it has the keyboard focus, a ring around the face in the
// margin the widget keeps for it.
class DialogButton final : public QPushButton {
 public:
  static constexpr int kRingMargin = 4;
  static constexpr int kFaceWidth = 110, kFaceHeight = 32;

  DialogButton(const QString& text, bool primary, QWidget* parent) : QPushButton(text, parent), primary_(primary) {
    setAutoDefault(false);   // the dialog decides what Return presses
    setFocusPolicy(Qt::StrongFocus);
    QFont f = font();
    f.setPixelSize(13);
    setFont(f);
  }
  // Places the face centred on `centre`.
  void centreOn(QPoint centre) {
    setGeometry(centre.x() - kFaceWidth / 2 - kRingMargin, centre.y() - kFaceHeight / 2 - kRingMargin,
                kFaceWidth + 2 * kRingMargin, kFaceHeight + 2 * kRingMargin);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    static const QColor accent(0x1f, 0x6f, 0xeb);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF face = QRectF(rect()).adjusted(kRingMargin, kRingMargin, -kRingMargin, -kRingMargin);
    if (hasFocus()) {
      QColor ring = accent;
      ring.setAlphaF(0.6);
      p.setPen(QPen(ring, 3.0));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(face.adjusted(-2.0, -2.0, 2.0, 2.0), 8.0, 8.0);
    }
    if (primary_) {
      p.setPen(Qt::NoPen);
      p.setBrush(isDown() ? accent.darker(120) : accent);
    } else {
      p.setPen(QPen(QColor(0xb4, 0xb4, 0xb4), 1.0));
      p.setBrush(isDown() ? QColor(0xe4, 0xe4, 0xe4) : QColor(Qt::white));
    }
    p.drawRoundedRect(face.adjusted(0.5, 0.5, -0.5, -0.5), 6.0, 6.0);
    p.setPen(primary_ ? QColor(Qt::white) : QColor(0x1d, 0x1d, 0x1f));
    p.drawText(face, Qt::AlignCenter, text());
  }

 private:
  bool primary_;
};

}  // namespace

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
  auto* deny = new DialogButton("Don't Allow", false, this);
  auto* allowButton = new DialogButton("Allow", true, this);
  deny->centreOn(kDenyCentre);
  allowButton->centreOn(kAllowCentre);
  denyButton_ = deny;
  allowButton_ = allowButton;
  denyButton_->setObjectName("deny");
  allowButton_->setObjectName("allow");
  // Tab goes left to right and wraps.
  setTabOrder(denyButton_, allowButton_);
  allowButton_->setFocus();
  connect(allowButton_, &QPushButton::clicked, this, [this] {
    if (allow_) allow_();
    hide();
  });
  connect(denyButton_, &QPushButton::clicked, this, [this] { hide(); });
}

void PermissionDialog::ask() {
  if (!isVisible()) {
    allowButton_->setFocus();   // every opening starts on the default button
    show();
  }
  raise();
  activateWindow();
}

void PermissionDialog::keyPressEvent(QKeyEvent* event) {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier) {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        (denyButton_->hasFocus() ? denyButton_ : allowButton_)->click();
        return;
      case Qt::Key_Escape:
        denyButton_->click();
        return;
      default:
        break;
    }
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tovrin::input
