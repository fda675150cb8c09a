#pragma once
// A label for text that comes from outside the program (script output, file names, messages
// of other programs): always shown as plain text, so markup in it is never interpreted, and
// never opens links.
#include <QLabel>

namespace tovrin::ui {

class PlainTextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit PlainTextLabel(const QString& text = {}, QWidget* parent = nullptr);
};

}  // namespace tovrin::ui
