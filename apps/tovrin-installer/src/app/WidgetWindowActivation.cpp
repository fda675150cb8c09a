/*
 * Notes the active window and later brings it back, doing nothing if none was active or it was
 * destroyed.
 */
#include "WidgetWindowActivation.h"

#include <QApplication>

namespace tovrin::installer {

void WidgetWindowActivation::rememberActiveWindow() { window_ = QApplication::activeWindow(); }

void WidgetWindowActivation::bringRememberedWindowToFront() {
  if (!window_) return;
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace tovrin::installer
