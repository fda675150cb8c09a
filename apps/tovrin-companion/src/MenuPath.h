#pragma once
// A menu path: chips joined by chevrons, 6 px apart, centred. When the whole path does not fit
// the width it is given, it is shown on two centred lines 6 px apart: the first ⌈n/2⌉ names
// ending in a chevron, then the rest. When neither fits, the two-line form is shown anyway;
// chips are never shortened.
//
// Parents size it through heightForWidth(): the one-line height where the one-line form fits,
// else the two-line height.
#include <QStringList>
#include <QWidget>

namespace tovrin::companion {

class MenuPath : public QWidget {
  Q_OBJECT
 public:
  explicit MenuPath(const QStringList& items, QWidget* parent = nullptr);

  const QStringList& items() const { return items_; }
  // True while the two-line form is shown.
  bool twoLines() const { return twoLines_->isVisibleTo(this); }
  // The forms, for tests: the one-line row, and the two lines (a column of two rows).
  QWidget* oneLineForm() const { return oneLine_; }
  QWidget* twoLineForm() const { return twoLines_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One line of chips with chevrons between them, and one after the last when asked.
  QWidget* row(const QStringList& names, bool trailingChevron);
  QWidget* chevron();
  void place();

  QStringList items_;
  QWidget* oneLine_ = nullptr;
  QWidget* twoLines_ = nullptr;
};

}  // namespace tovrin::companion
