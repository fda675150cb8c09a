#include "widgets/DefaultKey.h"

#include <QAbstractButton>
#include <QShortcut>
#include <QWidget>

namespace tovrin::installer {

namespace {
constexpr char kWindowCover[] = "tovrinWindowCover";
}

void markWindowCover(QWidget* cover) { cover->setProperty(kWindowCover, true); }

bool windowCoverShownOver(const QWidget* w) {
  if (!w) return false;
  const QWidget* window = w->window();
  for (const auto* c : window->findChildren<QWidget*>())
    if (c->isVisible() && c->property(kWindowCover).toBool()) return true;
  return false;
}

void bindDefaultKey(QAbstractButton* button) {
  // A shortcut owned by the button is active only while the button is visible and enabled in
  // the active window, so two screens' bindings never compete.
  for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
    auto* shortcut = new QShortcut(QKeySequence(key), button);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, button, [button] {
      if (!button->isEnabled() || !button->isVisible() || windowCoverShownOver(button)) return;
      button->click();
    });
  }
}

}  // namespace tovrin::installer
