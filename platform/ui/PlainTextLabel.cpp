/*
 * Fixes a QLabel to literal text.
 */
#include "PlainTextLabel.h"

namespace tovrin::ui {

PlainTextLabel::PlainTextLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setOpenExternalLinks(false);
  setTextInteractionFlags(Qt::NoTextInteraction);
  // Set after the format, so markup is never detected.
  setText(text);
}

}  // namespace tovrin::ui
