#pragma once
// One menu or button name in a capsule: 12 px medium text, padded 10 × 5, on a faint white fill
// with a thin white outline. Always exactly its ideal size: never truncated or wrapped.
#include <QWidget>

class QPainter;

namespace tovrin::companion {

class CompanionChip : public QWidget {
  Q_OBJECT
 public:
  explicit CompanionChip(const QString& text, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Draws a chip filling `rect`.
  static void paint(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

}  // namespace tovrin::companion
