#pragma once
// The helper's own permission prompt, standing in for the system's: a small non-modal window
// asking whether Tovrin may send keyboard shortcuts to Premiere Pro. Allow records the
// helper's executable in the consent store; Don't Allow records nothing. Asking again while it
// is open raises the same window. Its buttons sit at fixed places (see kAllowCentre) so a test
// can click them.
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
  // Shows the window, or raises it when already shown. Never waits.
  void ask();

 private:
  std::function<void()> allow_;
  QPushButton* allowButton_;
  QPushButton* denyButton_;
};

}  // namespace tovrin::input
