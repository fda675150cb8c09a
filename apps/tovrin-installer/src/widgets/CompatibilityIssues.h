#pragma once
// The card that lists the problems blocking an install, on a glass card at most 380 px wide
// (narrower when given less), padded 16 px, rows 12 px apart:
//   one row per issue, in list order: an orchid warning triangle (13 pt), and 5 px to its right
//   the issue's title (13 px semibold, `Theme::text`) over its detail (12 px, secondary text,
//   wrapped over as many lines as it needs), 3 px apart;
//   a "Check Again" link indented 18 px, calling `onCheckAgain`.
// Titles and details come from outside (a version string read from another program's bundle
// may be in them): they are shown as plain text, as they are, never looked up. Rows go by
// position, so two issues with the same id are two rows.
#include <QString>

#include <functional>
#include <vector>

#include "widgets/GlassCard.h"

class QLabel;
class QVBoxLayout;

namespace tovrin {
class LinkButton;
}

namespace tovrin::installer {

class CompatibilityIssues : public GlassCard {
  Q_OBJECT
 public:
  static constexpr int kMaxWidth = 380;
  static constexpr int kPadding = 16;
  static constexpr int kRowSpacing = 12;
  static constexpr int kSymbolGap = 5;
  static constexpr int kTextSpacing = 3;
  static constexpr int kLinkIndent = 18;

  // What a row shows of a compatibility check.
  struct Issue {
    QString id;
    QString title;
    QString detail;
  };

  CompatibilityIssues(std::vector<Issue> issues, std::function<void()> onCheckAgain, QWidget* parent = nullptr);

  const std::vector<Issue>& issues() const { return issues_; }
  // Replaces the rows (after the checks ran again).
  void setIssues(std::vector<Issue> issues);

  // The parts, for screens and tests.
  int rowCount() const { return int(rows_.size()); }
  QLabel* titleLabel(int row) const { return rows_.at(size_t(row)).title; }
  QLabel* detailLabel(int row) const { return rows_.at(size_t(row)).detail; }
  QWidget* symbol(int row) const { return rows_.at(size_t(row)).symbol; }
  LinkButton* checkAgainButton() const { return checkAgain_; }

  // As wide as it may be (380), as tall as its rows need at that width.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  struct Row {
    QWidget* widget = nullptr;
    QWidget* symbol = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
  };
  void buildRows();

  std::vector<Issue> issues_;
  std::function<void()> onCheckAgain_;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<Row> rows_;
  LinkButton* checkAgain_ = nullptr;
};

}  // namespace tovrin::installer
