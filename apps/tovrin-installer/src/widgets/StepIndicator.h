#pragma once
// The four-step progress row of the installer's header: one column per label, sharing the
// width, 8 px apart. Each column is a 3 px capsule bar and, 7 px below it, the label at 10 px.
// For the label at index i (from 0): reached = i < current; current = i + 1 == current.
//   bar    lavender with a lavender glow (45 %, radius 3) when reached, else white at 12 %
//   label  semibold in `Theme::text` when current; medium in `Theme::secondaryText` when
//          reached, at a further 65 % when it lies ahead
// A change of `current` moves every column to its new look over 0.35 s (ease-in-out). Labels
// are string-table keys, looked up once; a label too long for its column is shortened with "…".
#include <QStringList>
#include <QWidget>

#include <vector>

#include "ui/Clock.h"
#include "ui/ClockTween.h"

class QPainter;

namespace tovrin::installer {

class StepIndicator : public QWidget {
  Q_OBJECT
 public:
  static constexpr qreal kSpacing = 8;
  static constexpr qreal kBarHeight = 3;
  static constexpr qreal kLabelGap = 7;
  static constexpr qreal kLabelSize = 10;
  static constexpr qreal kGlowRadius = 3;
  static constexpr qreal kGlowOpacity = 0.45;
  static constexpr qreal kUnreachedBarOpacity = 0.12;
  static constexpr qreal kAheadOpacity = 0.65;
  static constexpr double kAnimation_s = 0.35;
  static constexpr qreal kOverhang = 8;  // how far the glow reaches beyond the frame

  // How one column looks: `reached` and `current` from 0 to 1 (in between while animating).
  struct ColumnLook {
    double reached = 0;
    double current = 0;
    bool operator==(const ColumnLook&) const = default;
  };

  StepIndicator(int current, const QStringList& steps, ui::Clock& clock = ui::systemClock(),
                QWidget* parent = nullptr);

  int current() const { return current_; }
  // Animates to the new step (at once while the row is not shown).
  void setCurrent(int current);
  // The keys given, and the texts shown for them.
  const QStringList& steps() const { return steps_; }
  const QStringList& labels() const { return labels_; }

  // The look of column `index` for a `current` step, at rest.
  static ColumnLook lookFor(int index, int current);
  // The looks drawn now (mid-animation, a blend of the old and the new).
  const std::vector<ColumnLook>& looks() const { return shown_; }

  // Column `index`'s bar and label rectangles in a row of `frame` with `count` columns.
  static QRectF barRect(const QRectF& frame, int count, int index);
  static QRectF labelRect(const QRectF& frame, int count, int index);
  // The colours a look gives.
  static QColor barColour(const ColumnLook& look);
  static QColor labelColour(const ColumnLook& look);

  // Draws the row in `frame` (the glows reach beyond it).
  static void paint(QPainter& painter, const QRectF& frame, const QStringList& labels,
                    const std::vector<ColumnLook>& looks);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::vector<ColumnLook> restingLooks() const;

  int current_;
  QStringList steps_;
  QStringList labels_;
  ui::Clock& clock_;
  std::vector<ColumnLook> shown_;
  ui::ClockTween tween_;
};

}  // namespace tovrin::installer
