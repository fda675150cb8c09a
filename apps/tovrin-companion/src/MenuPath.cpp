/*
 * Builds both forms of the path once, in the constructor, and afterwards only shows one and hides
 * the other. The forms are in no layout of this widget, so place() centres them by hand on each
 * resize. place() and heightForWidth() apply the same test, the width against the one-line form's
 * hint; keep them alike, or the height a parent reserves will not match the form shown.
 */
#include "MenuPath.h"

#include "CompanionChip.h"
#include "Theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <cmath>

namespace tovrin::companion {

namespace {

constexpr int kSpacing = 6;

// The separator: a bold right-pointing chevron about as tall as 9 px bold text's capitals.
class Chevron : public QWidget {
 public:
  explicit Chevron(QWidget* parent) : QWidget(parent) {
    const QFontMetricsF fm(Theme::font(9, QFont::Bold));
    setFixedSize(6, static_cast<int>(std::ceil(fm.height() - 1e-6)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::secondaryText, 1.7);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const qreal cy = height() / 2.0;
    // The 1.7 px pen reaches 0.85 px past these points, so the stroke spans 0.55 to 5.45 and stays
    // inside the 6 px width.
    const QPointF points[] = {{1.4, cy - 3.4}, {4.6, cy}, {1.4, cy + 3.4}};
    p.drawPolyline(points, 3);
  }
};

}  // namespace

MenuPath::MenuPath(const QStringList& items, QWidget* parent) : QWidget(parent), items_(items) {
  const qsizetype n = items_.size();
  // Rounds up: 5 names split into 3 and 2, 4 into 2 and 2. A single name gives 1 and 0, and then
  // no second row is added.
  const qsizetype firstCount = (n + 1) / 2;
  oneLine_ = row(items_, false);

  twoLines_ = new QWidget(this);
  auto* column = new QVBoxLayout(twoLines_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kSpacing);
  column->addWidget(row(items_.mid(0, firstCount), true), 0, Qt::AlignHCenter);
  if (n - firstCount > 0) column->addWidget(row(items_.mid(firstCount), false), 0, Qt::AlignHCenter);
  twoLines_->adjustSize();
  // Only the container is hidden, not the chips in it, so its size hint stays usable for measuring
  // while the other form is shown.
  twoLines_->hide();

  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

QWidget* MenuPath::chevron() { return new Chevron(nullptr); }

QWidget* MenuPath::row(const QStringList& names, bool trailingChevron) {
  auto* line = new QWidget(this);
  auto* layout = new QHBoxLayout(line);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(kSpacing);
  // Holds the row at its size hint, so a narrow parent clips it rather than squeezing the chips.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  for (qsizetype i = 0; i < names.size(); ++i) {
    if (i > 0) layout->addWidget(chevron(), 0, Qt::AlignVCenter);
    // Chips and chevrons start without a parent; adding them to the installed layout makes the row
    // their owner.
    layout->addWidget(new CompanionChip(names[i]), 0, Qt::AlignVCenter);
  }
  if (trailingChevron && !names.isEmpty()) layout->addWidget(chevron(), 0, Qt::AlignVCenter);
  line->adjustSize();
  return line;
}

QSize MenuPath::sizeHint() const { return items_.isEmpty() ? QSize(0, 0) : oneLine_->sizeHint(); }

QSize MenuPath::minimumSizeHint() const {
  return items_.isEmpty() ? QSize(0, 0) : twoLines_->sizeHint();
}

int MenuPath::heightForWidth(int width) const {
  if (items_.isEmpty()) return 0;
  return width >= oneLine_->sizeHint().width() ? oneLine_->sizeHint().height()
                                               : twoLines_->sizeHint().height();
}

void MenuPath::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void MenuPath::place() {
  const bool fits = width() >= oneLine_->sizeHint().width();
  QWidget* shown = fits ? oneLine_ : twoLines_;
  QWidget* hidden = fits ? twoLines_ : oneLine_;
  hidden->hide();
  const QSize s = shown->sizeHint();
  // A form larger than this widget gets a negative offset and overhangs both sides equally: 120 px
  // in a width of 100 starts at -10.
  shown->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
  shown->show();
}

}  // namespace tovrin::companion
