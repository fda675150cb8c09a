#pragma once
// The helper's own permission prompt, standing in for the system's: a small non-modal window
// asking whether Tovrin may send keyboard shortcuts to Premiere Pro. Allow records the
// helper's executable in the consent store; Don't Allow records nothing. Asking again while it
// is open raises the same window. Its buttons sit at fixed places (see kAllowCentre) so a test
// can click them.
//
// Keyboard: each time the window opens the focus is on Allow, the default button; Tab and
// Shift+Tab move it between the two buttons, and the focused button wears a focus ring. Return
// and Enter press the focused button (Allow when neither has the focus), Space too, and Escape
// presses Don't Allow.
#include <QPoint>
#include <QWidget>
#include <functional>

class QPushButton;

namespace tovrin::input {

class PermissionDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 440, kHeight = 150;
  static constexpr QPoint kAllowCentre{370, 120}, kDenyCentre{250, 120};
  static constexpr const char* kTitle = "Tovrin accessibility";
  static constexpr const char* kQuestion = "Allow Tovrin to send keyboard shortcuts to Premiere Pro?";

  // `allow` runs when Allow is pressed (before the window closes).
  explicit PermissionDialog(std::function<void()> allow);
  // Shows the window with the focus on Allow, or raises it when already shown. Never waits.
  void ask();

  QPushButton* allowButton() const { return allowButton_; }
  QPushButton* denyButton() const { return denyButton_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::function<void()> allow_;
  QPushButton* allowButton_;
  QPushButton* denyButton_;
};

}  // namespace tovrin::input
