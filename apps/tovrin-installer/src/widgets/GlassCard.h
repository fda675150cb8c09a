#pragma once
// The translucent card look of grouped content: white at 6 % in a rounded rectangle of radius
// 18, with a 1 px line of white at 10 % along the inside of its edge, drawn over the content.
//
// A GlassCard is a container: give it a layout, or hand it the content, which then fills it
// (no margins of its own: the content brings its padding). It draws nothing beyond its frame.
#include <QWidget>

class QPainter;

namespace tovrin::installer {

class GlassCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kCornerRadius = 18;
  static constexpr qreal kFillOpacity = 0.06;
  static constexpr qreal kLineOpacity = 0.10;
  static constexpr qreal kLineWidth = 1;

  // `content`, when given, is put into a margin-less layout that fills the card.
  explicit GlassCard(QWidget* content = nullptr, QWidget* parent = nullptr);

  // The fill and the line of a card filling `rect` (the line lies inside the rect).
  static void paintFill(QPainter& painter, const QRectF& rect);
  static void paintLine(QPainter& painter, const QRectF& rect);
  // Both, for drawings without widgets.
  static void paint(QPainter& painter, const QRectF& rect);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void childEvent(QChildEvent* event) override;

 private:
  QWidget* line_ = nullptr;  // the edge line, kept above the content
};

}  // namespace tovrin::installer
