#pragma once
// Bringing the installer's window back to the front once the accessibility permission is
// granted: the user was answering the helper's dialog, another program's window. The model
// only says when; the program implements it with its widgets (WidgetWindowActivation), tests
// with a recorder.
namespace tovrin::installer {

class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // Notes the window that is active now (the installer's, when an install starts).
  virtual void rememberActiveWindow() = 0;
  // Shows, raises and activates the window noted last; nothing when there was none or it is
  // gone.
  virtual void bringRememberedWindowToFront() = 0;
};

}  // namespace tovrin::installer
