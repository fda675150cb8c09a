#pragma once
// The logo and title of the compact companion window, drawn in a 32 px strip along the top of
// its parent: the logo (17 × 17, only when the program has one), 7 px, then the title at 13 px
// semibold on one line, starting 80 px from the left edge (room the window buttons of other
// desktops take) and ending at least 12 px before the right edge.
//
// Given a parent, the strip lays itself over the top of it and follows its width. It never takes
// the mouse: presses fall through to the window below it (a frameless window can start a system
// move from there).
#include <QWidget>

namespace tovrin::companion {

class CompanionTitleBar : public QWidget {
  Q_OBJECT
 public:
  explicit CompanionTitleBar(const QString& title, QWidget* parent = nullptr);

  static constexpr int kHeight = 32;
  static constexpr int kLeadingInset = 80;
  static constexpr int kTrailingInset = 12;
  static constexpr int kSpacing = 7;
  static constexpr int kLogoSide = 17;

  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  // Where the title text is drawn (before eliding), in this widget's coordinates.
  QRectF titleRect() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fitToParent();

  QString title_;
};

}  // namespace tovrin::companion
