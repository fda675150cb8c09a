#pragma once
// A small capsule label: the title in lavender at 10 px, padded 8 × 4, on a faint accent fill
// with a thin lavender outline. No action.
#include <QWidget>

class QPainter;

namespace tovrin {

class Badge : public QWidget {
  Q_OBJECT
 public:
  explicit Badge(const QString& title, QWidget* parent = nullptr);

  const QString& title() const { return title_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // Draws a badge filling `rect`.
  static void paint(QPainter& painter, const QRectF& rect, const QString& title, const QFont& font);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
};

}  // namespace tovrin
