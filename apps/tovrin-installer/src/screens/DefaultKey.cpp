#include "screens/DefaultKey.h"

#include <QAbstractButton>
#include <QShortcut>

#include "screens/UninstallConfirmation.h"

namespace tovrin::installer {

bool confirmationShownOver(const QWidget* w) {
  if (!w) return false;
  const QWidget* window = w->window();
  for (const auto* c : window->findChildren<UninstallConfirmation*>())
    if (c->isVisible()) return true;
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
      if (!button->isEnabled() || !button->isVisible() || confirmationShownOver(button)) return;
      button->click();
    });
  }
}

}  // namespace tovrin::installer
