#pragma once
// A plain text button: 12 px medium lavender text that turns lighter and underlined while the
// pointer is over it. The text's rectangle is the click target; clicks reach the caller only
// through `action`. Tab reaches it and Space presses it; focused from the keyboard it wears a
// focus ring around its text (FocusRing.h), a little wider and taller than the text.
#include <QAbstractButton>

#include <functional>

namespace tovrin {

class LinkButton : public QAbstractButton {
  Q_OBJECT
 public:
  LinkButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

  // The focus ring's outline: the text's rectangle widened by these, with this corner radius.
  static constexpr qreal kRingOutsetX = 4;
  static constexpr qreal kRingOutsetY = 2;
  static constexpr qreal kRingRadius = 5;

  bool hovering() const { return hovering_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void setHovering(bool on);

  std::function<void()> action_;
  bool hovering_ = false;
};

}  // namespace tovrin
