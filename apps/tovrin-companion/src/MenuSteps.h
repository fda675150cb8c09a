#pragma once
// A numbered list of steps, left-aligned, 8 px apart. Each row (8 px spacing, centred
// vertically): the number "1.", "2.", … in lavender 12 px semibold, the step's action in 12 px
// regular secondary text, and the step's menu path. The list keeps its ideal size.
#include <QStringList>
#include <QWidget>

#include "ui/PlainTextLabel.h"

#include <vector>


namespace tovrin::companion {

class MenuPath;

class MenuSteps : public QWidget {
  Q_OBJECT
 public:
  struct Step {
    QString action;
    QStringList items;
  };

  explicit MenuSteps(std::vector<Step> steps, QWidget* parent = nullptr);

  const std::vector<Step>& steps() const { return steps_; }
  // The parts of row i, for tests.
  ui::PlainTextLabel* numberLabel(std::size_t i) const { return rows_.at(i).number; }
  ui::PlainTextLabel* actionLabel(std::size_t i) const { return rows_.at(i).action; }
  MenuPath* path(std::size_t i) const { return rows_.at(i).path; }

 private:
  struct Row {
    ui::PlainTextLabel* number;
    ui::PlainTextLabel* action;
    MenuPath* path;
  };
  std::vector<Step> steps_;
  std::vector<Row> rows_;
};

}  // namespace tovrin::companion
