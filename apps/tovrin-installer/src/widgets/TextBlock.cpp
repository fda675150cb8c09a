/*
 * Shows wrapped plain text and reports the height it needs for a width. setText() turns the text
 * into shown_, which both measuring and painting use; layOut() measures it, and heightForWidth()
 * caches the result for the last width asked. Whatever changes the layout (text, line spacing,
 * font) has to reset cachedWidth_ and call updateGeometry(). paintEvent() repeats the layout steps
 * of layOut(), so the two must change together or the drawn lines no longer match the reported
 * height.
 */
#include "widgets/TextBlock.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "Theme.h"

namespace tovrin::installer {

namespace {
QString shownText(const QString& text) {
  // Cut before the replacements, so their cost is bounded too.
  QString s = text.size() > TextBlock::kMaxShownChars ? text.left(TextBlock::kMaxShownChars) + QChar(0x2026) : text;
  // Pairs go first: replaced one by one, "\r\n" would give two line breaks. QTextLayout breaks at
  // the line separator, not at a line feed.
  s.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
  s.replace(QLatin1Char('\n'), QChar::LineSeparator);
  s.replace(QLatin1Char('\r'), QChar::LineSeparator);
  return s;
}
}  // namespace

TextBlock::TextBlock(const QString& text, qreal sizePx, QFont::Weight weight, const QColor& colour,
                     Qt::Alignment alignment, QWidget* parent)
    : QWidget(parent), colour_(colour), alignment_(alignment) {
  setFont(Theme::font(sizePx, weight));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setText(text);
}

void TextBlock::setText(const QString& text) {
  // shown_ is null until the first call, so the constructor's call goes through even for an empty
  // text, which equals the initial text_.
  if (text == text_ && !shown_.isNull()) return;
  text_ = text;
  shown_ = shownText(text);
  // Gets the whole text, not the shortened one.
  setAccessibleName(text);
  cachedWidth_ = -1;
  updateGeometry();
  update();
}

void TextBlock::setColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void TextBlock::setLineSpacing(qreal extra) {
  lineSpacing_ = extra;
  cachedWidth_ = -1;
  updateGeometry();
  update();
}

qreal TextBlock::layOut(qreal width, int* lines) const {
  QTextLayout layout(shown_, font());
  QTextOption option(alignment_ & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  qreal y = 0;
  int n = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max<qreal>(1, width));
    // Spacing goes between lines only: three lines of 18 px with 4 px extra make 62.
    if (n > 0) y += lineSpacing_;
    line.setPosition(QPointF(0, y));
    y += line.height();
    ++n;
  }
  layout.endLayout();
  if (lines) *lines = n;
  return y;
}

int TextBlock::lineCount(int width) const {
  int n = 0;
  layOut(width, &n);
  return n;
}

int TextBlock::heightForWidth(int width) const {
  if (width != cachedWidth_) {
    cachedWidth_ = width;
    // The small subtraction keeps rounding noise from adding a pixel: 54.0000001 gives 54, not 55.
    cachedHeight_ = int(std::ceil(layOut(width) - 1e-6));
  }
  return cachedHeight_;
}

qreal TextBlock::naturalWidth() const {
  // The widest line when nothing wraps.
  qreal widest = 0;
  const QFontMetricsF fm(font());
  for (const QString& part : shown_.split(QChar::LineSeparator)) widest = std::max(widest, fm.horizontalAdvance(part));
  return widest;
}

QSize TextBlock::sizeHint() const {
  // The extra pixel is slack against wrapping a text that just fits: a natural width of 100.2 asks
  // for 102, one of 900 for 440.
  const int w = std::min(int(std::ceil(naturalWidth() - 1e-6)) + 1, kPreferredMaxWidth);
  return QSize(w, heightForWidth(w));
}

QSize TextBlock::minimumSizeHint() const {
  // Narrow enough never to widen a column; as tall as the text at its preferred width.
  const int w = std::min(sizeHint().width(), 40);
  return QSize(w, heightForWidth(sizeHint().width()));
}

void TextBlock::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setPen(colour_);
  p.setFont(font());
  QTextLayout layout(shown_, font());
  // The vertical part of the alignment is dropped; the lines start at the top of the widget.
  QTextOption option(alignment_ & Qt::AlignHorizontal_Mask);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  qreal y = 0;
  int n = 0;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, width()));
    if (n++ > 0) y += lineSpacing_;
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  layout.draw(&p, QPointF(0, 0));
}

void TextBlock::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The cached height belongs to the old font.
    cachedWidth_ = -1;
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

}  // namespace tovrin::installer
