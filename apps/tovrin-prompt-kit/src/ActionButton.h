#pragma once
// The capsule push button of the prompt windows. Primary: lavender with a soft lavender glow and
// the title in ink; secondary: a faint white capsule with a thin outline. The width is the title
// plus 28 px each side, never less than `minWidth`; the height is the title plus 11 px above and
// below. Disabled (setEnabled(false) on it or an ancestor) it is drawn at 60 % opacity, keeps its
// resting colours under the pointer and runs nothing. Clicks reach the caller only through
// `action`, and only inside the capsule.
#include <QAbstractButton>
#include <QPainterPath>

#include <functional>

namespace tovrin {

class ActionButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Style { primary, secondary };

  ActionButton(const QString& title, Style style, qreal minWidth, std::function<void()> action,
               QWidget* parent = nullptr);

  Style style() const { return style_; }
  qreal minWidth() const { return minWidth_; }
  bool hovering() const { return hovering_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The capsule filling `rect` (the paint and hit shape).
  static QPainterPath capsule(const QRectF& rect);
  // Draws a button (without its glow, which the widget's effect adds) into `rect`. `hovering`
  // counts only when `enabled`.
  static void paint(QPainter& painter, const QRectF& rect, Style style, const QString& title,
                    const QFont& font, bool hovering, bool enabled);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  Style style_;
  qreal minWidth_;
  std::function<void()> action_;
  bool hovering_ = false;
};

}  // namespace tovrin
