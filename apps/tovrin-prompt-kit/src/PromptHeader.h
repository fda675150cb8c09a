#pragma once
// The header row of a prompt window: the logo (40 × 40, only when the program has one), the word
// "Tovrin" at 24 px semibold, flexible space, and a Badge at the right end. Rows are 14 px apart
// and centred vertically.
#include <QWidget>

#include "ui/PlainTextLabel.h"

namespace tovrin {

class Badge;

class PromptHeader : public QWidget {
  Q_OBJECT
 public:
  explicit PromptHeader(const QString& badge, QWidget* parent = nullptr);

  // The parts, for callers that lay out around them and for tests; logo() is null without a logo.
  QWidget* logo() const { return logo_; }
  ui::PlainTextLabel* word() const { return word_; }
  Badge* badge() const { return badge_; }

 private:
  QWidget* logo_ = nullptr;
  ui::PlainTextLabel* word_ = nullptr;
  Badge* badge_ = nullptr;
};

}  // namespace tovrin
