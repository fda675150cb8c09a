#pragma once
// The question before an uninstall, laid over the whole window: black at 45 % over everything,
// and in the middle a 380 px card (the window's top colour, radius 28, a 0.7 px window-stroke
// line inside its edge, a black 50 % shadow of radius 30 falling 10 px down) asking "Uninstall
// Tovrin?" / "This removes the Tovrin runtime, plugin, and skills you installed." with
// "Cancel" (Escape) and "Uninstall" (no key).
//
// A click on the dimmed area, Escape and Cancel call `onCancel`; only the Uninstall button calls
// `onUninstall`. Return does nothing while it is shown: neither Uninstall nor the default button
// of the screen beneath reacts (see DefaultKey.h). It only calls its two actions; the root view
// decides what they do (close it; close it and uninstall) and fades it in and out.
//
// Tab and Shift+Tab move the focus between Cancel and Uninstall only (never to the screen
// beneath); Space presses the focused one.
//
// Given a parent, it covers the parent's whole area and follows its size.
#include <QWidget>

#include <functional>

namespace tovrin {
class ActionButton;
}

namespace tovrin::installer {

class UninstallConfirmation : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kCardWidth = 380;
  static constexpr qreal kCardRadius = 28;
  static constexpr qreal kBackdropOpacity = 0.45;
  static constexpr qreal kStrokeWidth = 0.7;
  static constexpr qreal kShadowRadius = 30;
  static constexpr qreal kShadowOpacity = 0.5;
  static constexpr qreal kShadowOffsetY = 10;

  UninstallConfirmation(std::function<void()> onCancel, std::function<void()> onUninstall, QWidget* parent = nullptr);

  // The card (its geometry is where clicks do not cancel) and the buttons.
  QWidget* card() const { return card_; }
  ActionButton* cancelButton() const { return cancel_; }
  ActionButton* uninstallButton() const { return uninstall_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void placeCard();

  std::function<void()> onCancel_;
  std::function<void()> onUninstall_;
  QWidget* card_ = nullptr;
  ActionButton* cancel_ = nullptr;
  ActionButton* uninstall_ = nullptr;
  bool pressedOutside_ = false;
};

}  // namespace tovrin::installer
