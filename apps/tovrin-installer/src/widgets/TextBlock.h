#pragma once
// A block of text on a screen: always plain text (markup in it is shown as written, never
// interpreted), in the rounded font, wrapped to the width it is given at word boundaries and,
// where a word alone is wider than that (a path, a version string from another program), inside
// the word, so nothing is ever cut off; line feeds break lines. Its height follows its width
// (heightForWidth); it never asks for more width than it can wrap into. Used for the screens'
// own texts and for outside text alike; the text is its accessible name. A text longer than
// kMaxShownChars (no sentence is; an absurd version string from another program may be) shows
// its beginning and "…", so a line of a megabyte cannot stall the window.
#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tovrin::installer {

class TextBlock : public QWidget {
  Q_OBJECT
 public:
  // The widest it asks to be when not told otherwise; it wraps to whatever it gets.
  static constexpr int kPreferredMaxWidth = 440;
  static constexpr int kMaxShownChars = 2000;

  TextBlock(const QString& text, qreal sizePx, QFont::Weight weight, const QColor& colour,
            Qt::Alignment alignment = Qt::AlignHCenter, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  const QColor& colour() const { return colour_; }
  void setColour(const QColor& colour);
  // Extra space between lines, in px (0 unless set).
  void setLineSpacing(qreal extra);
  Qt::Alignment alignment() const { return alignment_; }

  // How many lines the text takes at `width`.
  int lineCount(int width) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The text's height laid out at `width` (and its line count).
  qreal layOut(qreal width, int* lines = nullptr) const;
  qreal naturalWidth() const;

  QString text_;
  QString shown_;  // line feeds as line separators
  QColor colour_;
  Qt::Alignment alignment_;
  qreal lineSpacing_ = 0;
  mutable int cachedWidth_ = -1;
  mutable int cachedHeight_ = 0;
};

}  // namespace tovrin::installer
