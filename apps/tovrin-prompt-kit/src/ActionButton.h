#pragma once
// The capsule push button of the prompt windows. Primary: lavender with a soft lavender glow and
// the title in ink; secondary: a faint white capsule with a thin outline. The width is the title
// plus 28 px each side, never less than `minWidth`; the height is the title plus 11 px above and
// below. Disabled (setEnabled(false) on it or an ancestor) it is drawn at 60 % opacity, keeps its
// resting colours under the pointer and runs nothing. Clicks reach the caller only through
// `action`, and only inside the capsule. Tab reaches it and Space presses it; focused from the
// keyboard it wears a focus ring around its capsule (FocusRing.h).
//
// The primary button's glow reaches beyond the button: a sibling widget just behind it draws it
// (kGlowMargin around the button), following the button's place, visibility and enabled state.
// It is not a graphics effect, so the button draws inside an ancestor's effect (a window's fade)
// too; Qt cannot draw effects nested in effects.
#include <QAbstractButton>
#include <QPainterPath>
#include <QPointer>

#include <functional>

namespace tovrin {

class ActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Style { primary, secondary };

  ActionButton(const QString& title, Style style, qreal minWidth, std::function<void()> action,
               QWidget* parent = nullptr);
  ~ActionButton() override;

  Style style() const { return style_; }
  qreal minWidth() const { return minWidth_; }
  bool hovering() const { return hovering_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kGlowMargin = 16;
  // The widget drawing the glow (primary only; null for secondary or before a parent exists).
  QWidget* glow() const { return glow_; }

  // The capsule filling `rect` (the paint and hit shape).
  static QPainterPath capsule(const QRectF& rect);
  // Draws a button (without its glow) into `rect`. `hovering` counts only when `enabled`.
  static void paint(QPainter& painter, const QRectF& rect, Style style, const QString& title,
                    const QFont& font, bool hovering, bool enabled);
  // Draws the primary button's glow for a button filling `buttonRect`; `enabled` as above.
  static void paintGlow(QPainter& painter, const QRectF& buttonRect, bool enabled);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeGlow();

  Style style_;
  qreal minWidth_;
  std::function<void()> action_;
  bool hovering_ = false;
  QPointer<QWidget> glow_;
};

}  // namespace tovrin
