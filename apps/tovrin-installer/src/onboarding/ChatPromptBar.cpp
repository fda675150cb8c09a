/*
 * Lays out and draws the prompt bar in two steps: layout() measures the text and places the
 * column, button and caret, and paint() draws from that result. The layout must come from a bar
 * with the same text, because paint() takes the text block from it but reads the caret flag, press
 * and emptiness of the text from the bar itself. One string holds the typed text, a caret slot and
 * the invisible rest of the word, with formats telling them apart.
 */
#include "ChatPromptBar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLine>

#include <cmath>

#include "PaintCache.h"
#include "Theme.h"

namespace tovrin::installer {
namespace {

// The caret's place in the text: a no-break space made zero-width. Like the text around it, it
// allows no break inside a word; after a space the break stays where the text has it.
constexpr QChar kCaretSlot(0x00A0);
constexpr double kLeading = 9, kTrailing = 5, kVertical = 5, kSpacing = 6, kColumnPad = 2;

QTextLayout::FormatRange range(int start, int length, const QColor& colour) {
  QTextLayout::FormatRange r;
  r.start = start;
  r.length = length;
  r.format.setForeground(colour);
  return r;
}

}  // namespace

QFont ChatPromptBar::font() { return Theme::font(10.5, QFont::Medium); }

ChatPromptBar::Layout ChatPromptBar::layout(double width, PaintCache& cache) const {
  Layout out;
  const QFont f = font();
  const double slotWidth = QFontMetricsF(f).horizontalAdvance(kCaretSlot);
  QTextLayout::FormatRange slot = range(0, 1, Qt::transparent);
  slot.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
  // A letter spacing of minus the character's own advance cancels its width, so the text after the
  // slot isn't pushed along.
  slot.format.setFontLetterSpacing(-slotWidth);

  TextSpec spec;
  spec.font = f;
  spec.lineSpacing = kLineSpacing;
  // With nothing typed this is 0, where the slot sits before the placeholder, so the caret code
  // below serves both cases.
  const int caretAt = int(text.size());  // index of the caret's slot
  if (text.isEmpty()) {
    spec.text = QString(kCaretSlot) + placeholder;
    spec.formats = {slot, range(1, int(placeholder.size()), Theme::withOpacity(Theme::secondaryText, 0.75))};
  } else {
    spec.text = text + kCaretSlot + pending;
    slot.start = caretAt;
    spec.formats = {range(0, int(text.size()), Theme::text), slot,
                    range(caretAt + 1, int(pending.size()), Qt::transparent)};
  }
  // A 228 wide bar leaves 228 − 9 − 5 − 6 − 19 = 189 for the text. The lower limit of 1 keeps the
  // width positive in a very narrow bar.
  const double columnWidth = std::max(1.0, width - kLeading - kTrailing - kSpacing - kSendSize);
  spec.width = columnWidth;
  out.block = cache.text(spec);

  const double columnHeight = out.block->size.height() + 2 * kColumnPad;
  const double row = std::max(columnHeight, kSendSize);
  out.size = QSizeF(width, row + 2 * kVertical);
  // Column and button share a bottom edge, so the button stays beside the last line as the text
  // grows. A block 30 high gives a column of 34, a bar of 44 and a button top at 20.
  out.column = QRectF(kLeading, kVertical + row - columnHeight, columnWidth, columnHeight);
  out.send = QRectF(width - kTrailing - kSendSize, kVertical + row - kSendSize, kSendSize, kSendSize);

  const QTextLayout& l = *out.block->layout;
  for (int i = 0; i < l.lineCount(); ++i) {
    const int start = l.lineAt(i).textStart();
    // Positions past the slot are one too high for text + pending. With "Use To" typed the slot is
    // at 6, so a line starting at 10 in the layout is reported as 9.
    const int visibleStart = start > caretAt ? start - 1 : start;
    out.lineStarts.push_back(std::max(0, visibleStart));
  }
  const QTextLine line = l.lineForTextPosition(caretAt);
  // Without a valid line the caret rectangle stays empty, and paint() then skips it.
  if (line.isValid()) {
    const QFontMetricsF m(f);
    const double x = line.cursorToX(caretAt);
    const double baseline = line.y() + line.ascent();
    const double bottom = baseline + m.descent() - 1;  // lowered by the descender less 1
    const double height = std::floor(m.ascent() + m.descent() - 2);
    out.caret = QRectF(out.column.left() + x + 1.25, out.column.top() + kColumnPad + bottom - height, 1.5, height);
  }
  return out;
}

void ChatPromptBar::paint(QPainter& p, QPointF topLeft, const Layout& l, PaintCache& cache) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(topLeft);
  const QRectF bar(QPointF(0, 0), l.size);
  p.fillPath(roundedRect(bar, 12), Theme::backgroundBottom);
  strokeInside(p, bar, 12, Theme::withOpacity(Theme::lavender, 0.35));

  l.block->draw(p, l.column.topLeft() + QPointF(0, kColumnPad), Theme::text);
  if (caret && !l.caret.isEmpty()) p.fillPath(roundedRect(l.caret, 0.75), Theme::lavender);

  // The send button, pressed about its centre.
  const QPointF c = l.send.center();
  const double scale = 1 - 0.14 * std::clamp(press, 0.0, 1.0);
  // With the origin at the button's centre, scaling shrinks disc, glow and arrow towards it; a
  // full press gives 0.86 of the size.
  p.translate(c);
  p.scale(scale, scale);
  QPainterPath disc;
  disc.addEllipse(QPointF(0, 0), kSendSize / 2, kSendSize / 2);
  // The glow goes down before the disc so that it shows around the button, not over its face.
  if (press > 0) drawBlurred(p, cache, disc, Theme::lavender, 8 * press, 0.8 * press);
  p.fillPath(disc, Theme::withOpacity(Theme::lavender, text.isEmpty() ? 0.35 : 1));
  QPainterPath arrow;
  arrow.moveTo(0, 3.6);
  arrow.lineTo(0, -3.6);
  arrow.moveTo(-3.3, -0.4);
  arrow.lineTo(0, -3.7);
  arrow.lineTo(3.3, -0.4);
  p.strokePath(arrow, QPen(Theme::ink, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.restore();
}

}  // namespace tovrin::installer
