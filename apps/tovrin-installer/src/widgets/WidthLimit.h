#pragma once
// Holds one widget centred across whatever width it is given, never wider than `maxWidth`:
// the "at most N points wide, centred" of the screens. Its height follows the child's
// heightForWidth at the width the child gets.
#include <QWidget>

namespace tovrin::installer {

class WidthLimit : public QWidget {
  Q_OBJECT
 public:
  WidthLimit(QWidget* child, int maxWidth, QWidget* parent = nullptr);

  QWidget* child() const { return child_; }
  int maxWidth() const { return maxWidth_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  int childWidth(int width) const;
  QWidget* child_;
  int maxWidth_;
};

}  // namespace tovrin::installer
