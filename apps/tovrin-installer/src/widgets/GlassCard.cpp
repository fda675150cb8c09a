#include "widgets/GlassCard.h"

#include <QChildEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tovrin::installer {

namespace {

// The edge line as a child laid over the content, so hover fills of rows never cover it.
class CardLine : public QWidget {
 public:
  explicit CardLine(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    GlassCard::paintLine(p, QRectF(rect()));
  }
};

}  // namespace

GlassCard::GlassCard(QWidget* content, QWidget* parent) : QWidget(parent) {
  line_ = new CardLine(this);
  if (content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
  }
  line_->raise();
}

void GlassCard::paintFill(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(r, kCornerRadius, kCornerRadius);
  p.fillPath(shape, QColor::fromRgbF(1, 1, 1, kFillOpacity));
  p.restore();
}

void GlassCard::paintLine(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A line inside the edge: its centre half a width in from the shape's outline.
  const qreal inset = kLineWidth / 2;
  p.setPen(QPen(QColor::fromRgbF(1, 1, 1, kLineOpacity), kLineWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), kCornerRadius - inset, kCornerRadius - inset);
  p.restore();
}

void GlassCard::paint(QPainter& p, const QRectF& r) {
  paintFill(p, r);
  paintLine(p, r);
}

void GlassCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintFill(p, QRectF(rect()));
}

void GlassCard::resizeEvent(QResizeEvent* event) {
  line_->setGeometry(rect());
  QWidget::resizeEvent(event);
}

void GlassCard::childEvent(QChildEvent* event) {
  QWidget::childEvent(event);
  // Content added later must not cover the line.
  if (line_ && event->type() == QEvent::ChildAdded && event->child() != line_ && event->child()->isWidgetType())
    line_->raise();
}

}  // namespace tovrin::installer
