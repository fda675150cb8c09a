#pragma once
// The screen after a successful install (the view model's `accessibility`): the input helper
// needs the accessibility permission. Granted means the view model's accessibilityGranted is
// true (absent and false both mean not yet).
//
//   not granted: a waiting mark; "accessibility.permission.heading"; "….title" and "….detail";
//                "Allow" (secondary, asks the helper for its prompt: requestAccessibility())
//                and a disabled "Next"
//   granted:     a done mark; "….heading.granted"; "….ready"; an enabled "Next" (Return)
// Next moves to the result screen, only while the state is installed and the permission
// granted. All texts are looked up by their keys (addEnglishStrings() supplies the English).
//
// When the helper could not be restarted after the install (the view model says why), the
// waiting face also shows that reason under the detail, as plain text: the permission cannot
// come then, and the user should know why nothing happens.
//
// The permission arriving while the screen is shown swaps the marks (the old fades out and
// shrinks to 0.6, the new grows from 0.6 as it fades in), fades the detail out as its room
// closes, and lets Allow shrink to 0.9 and fade where it stood while Next slides to the centre,
// all on one spring (response 0.4 s, damping 0.85) on the view model's clock.
//
// Reads accessibilityGranted, state and helperRestartError (redrawn on their signals).
#include <QWidget>

#include <memory>

class QSpacerItem;
class QHBoxLayout;
class QVBoxLayout;

namespace tovrin {
class ActionButton;
}

namespace tovrin::ui {
class SpringTween;
}

namespace tovrin::installer {

class InstallerViewModel;
class StatusMark;
class TextBlock;

class AccessibilityScreen : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTextMaxWidth = 400;
  static constexpr double kResponse_s = 0.4;
  static constexpr double kDamping = 0.85;

  explicit AccessibilityScreen(InstallerViewModel& viewModel, QWidget* parent = nullptr);
  ~AccessibilityScreen() override;

  bool granted() const { return granted_; }
  // The parts, for the root view and tests. allowButton() is null once granted.
  StatusMark* mark() const { return mark_; }
  TextBlock* headingText() const { return heading_; }
  TextBlock* lineText() const { return line_; }
  TextBlock* detailText() const { return detail_; }
  TextBlock* restartErrorText() const { return restartError_; }
  QWidget* detailGroup() const { return detailGroup_; }
  ActionButton* allowButton() const { return allow_; }
  ActionButton* nextButton() const { return next_; }
  // Whether the swap after the grant is still moving.
  bool swapping() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followRow();
  void refresh();
  void setGranted(bool granted, bool animate);
  void applySwap(double progress);
  void finishSwap();

  InstallerViewModel& vm_;
  bool granted_ = false;
  QWidget* markSlot_ = nullptr;
  StatusMark* mark_ = nullptr;
  StatusMark* oldMark_ = nullptr;
  TextBlock* heading_ = nullptr;
  TextBlock* line_ = nullptr;
  QWidget* detailGroup_ = nullptr;
  TextBlock* detail_ = nullptr;
  TextBlock* restartError_ = nullptr;
  int detailHeight_ = 0;
  QHBoxLayout* buttons_ = nullptr;
  QSpacerItem* allowRoom_ = nullptr;
  int allowRoomWidth_ = 0;
  ActionButton* allow_ = nullptr;
  QWidget* allowGhost_ = nullptr;
  ActionButton* next_ = nullptr;
  std::unique_ptr<ui::SpringTween> swap_;
};

}  // namespace tovrin::installer
