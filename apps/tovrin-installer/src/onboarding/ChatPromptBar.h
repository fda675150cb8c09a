#pragma once
// The mock chat's prompt bar: the text typed so far with a caret after it, or the caret and a
// placeholder when nothing is typed, and a round send button that sinks and glows when pressed.
//
// The rest of the word being typed (`pending`) is laid out but not drawn, so a word that is still
// being typed already sits on the line where it will end up. The caret takes no room in the
// layout: it is drawn just past the last typed character, over the room of the invisible rest,
// and it never allows a line break beside it that the text itself would not allow. So the line
// breaks are those of text + pending, however it is split.
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class QPainter;

namespace tovrin::installer {

class PaintCache;
struct LaidOutText;

struct ChatPromptBar {
  QString text;
  QString pending;
  QString placeholder;
  bool caret = true;  // false: not drawn (the layout is the same)
  double press = 0;   // 0…1

  static constexpr double kSendSize = 19;

  // The bar's pieces for a bar `width` wide, in the bar's own coordinates.
  struct Layout {
    QSizeF size;
    QRectF column;  // the text column (the text's top-left is 2 pt inside)
    QRectF send;    // the send button
    QRectF caret;   // the caret's bar
    std::shared_ptr<const LaidOutText> block;
    // Where each line starts, counted in characters of text + pending (the placeholder's own
    // characters when text is empty).
    std::vector<int> lineStarts;
  };
  Layout layout(double width, PaintCache& cache) const;

  void paint(QPainter& painter, QPointF topLeft, const Layout& layout, PaintCache& cache) const;

  // The bar's text: 10.5 pt, medium, rounded; lines 1.5 pt apart.
  static QFont font();
  static constexpr double kLineSpacing = 1.5;
};

}  // namespace tovrin::installer
