/*
 * Places the child by hand in resizeEvent instead of through a QLayout. The size hints use the
 * same width cap as that placement and pass the child's needs on to the layout around it.
 */
#include "widgets/WidthLimit.h"

#include <QEvent>

#include <algorithm>

namespace tovrin::installer {

WidthLimit::WidthLimit(QWidget* child, int maxWidth, QWidget* parent)
    : QWidget(parent), child_(child), maxWidth_(maxWidth) {
  child_->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int WidthLimit::childWidth(int width) const { return std::max(0, std::min(width, maxWidth_)); }

int WidthLimit::heightForWidth(int width) const {
  const int w = childWidth(width);
  return child_->hasHeightForWidth() ? child_->heightForWidth(w) : child_->sizeHint().height();
}

QSize WidthLimit::sizeHint() const {
  const int w = std::min(child_->sizeHint().width(), maxWidth_);
  return QSize(w, heightForWidth(w));
}

QSize WidthLimit::minimumSizeHint() const {
  const int w = std::min(child_->minimumSizeHint().width(), maxWidth_);
  // The height is the one at the preferred width. A wrapping child is taller at its minimum width,
  // and that height would be demanded at every width.
  return QSize(w, heightForWidth(sizeHint().width()));
}

void WidthLimit::resizeEvent(QResizeEvent*) {
  const int w = childWidth(width());
  // With maxWidth_ 400, a width of 600 puts the child at x = 100.
  child_->setGeometry((width() - w) / 2, 0, w, height());
}

bool WidthLimit::event(QEvent* event) {
  if (event->type() == QEvent::LayoutRequest) updateGeometry();  // the child's size changed
  return QWidget::event(event);
}

}  // namespace tovrin::installer
