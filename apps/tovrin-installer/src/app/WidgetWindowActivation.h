#pragma once
// The program's window activation: the application's active window is the one noted, and
// bringing it back shows, raises and activates it.
#include <QPointer>
#include <QWidget>

#include "WindowActivation.h"

namespace tovrin::installer {

class WidgetWindowActivation final : public WindowActivation {
 public:
  void rememberActiveWindow() override;
  void bringRememberedWindowToFront() override;

 private:
  QPointer<QWidget> window_;
};

}  // namespace tovrin::installer
