// The step indicator: which bars are lit and how the labels are dimmed at steps 0, 1 and 4,
// the glow of lit bars, and the animated move between steps.
#include <gtest/gtest.h>

#include "ui/Localization.h"
#include "widgets/StepIndicator.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

using test::Backdrop;
using test::near;
using test::over;
using test::str;

const QStringList kSteps = {"Apps", "Install", "Access", "Done"};
constexpr int kMargin = 10;
constexpr int kWidth = 488;  // the header's width in a 560 px window

QColor unlitBar() { return over(QColor::fromRgbF(1, 1, 1, 0.12f), test::backdropColour()); }

TEST(StepIndicator, BarsAndLabelsAtSteps0_1_4) {
  TOVRIN_OFFSCREEN_APP();
  struct Case {
    int current;
    std::array<bool, 4> lit;
    std::array<double, 4> labelOpacity;
  };
  const double secondary = 0.62, ahead = 0.62 * 0.65;
  const Case cases[] = {
      {0, {false, false, false, false}, {ahead, ahead, ahead, ahead}},
      {1, {true, false, false, false}, {1, ahead, ahead, ahead}},
      {4, {true, true, true, true}, {secondary, secondary, secondary, 1}},
  };
  for (const Case& c : cases) {
    ui::VirtualClock clock;
    auto* row = new StepIndicator(c.current, kSteps, clock);
    row->resize(kWidth, row->sizeHint().height());
    Backdrop b(row, kMargin);
    const QImage img = b.picture();
    const QRectF frame(kMargin, kMargin, kWidth, row->height());
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE("current " + std::to_string(c.current) + ", column " + std::to_string(i));
      const QRectF bar = StepIndicator::barRect(frame, 4, i);
      EXPECT_NEAR(bar.width(), (kWidth - 3 * 8) / 4.0, 1e-9);
      const QColor mid = test::pixel(img, bar.center());
      EXPECT_TRUE(near(mid, c.lit[size_t(i)] ? QColor(Theme::lavender) : unlitBar(), 3)) << str(mid);
      // A lit bar glows above itself, outside the row's frame; an unlit one does not.
      const QColor above = test::pixel(img, QPointF(bar.center().x(), frame.top() - 2));
      if (c.lit[size_t(i)]) {
        EXPECT_GT(above.blue(), test::backdropColour().blue() + 12) << str(above);
      } else {
        EXPECT_TRUE(near(above, test::backdropColour(), 1)) << str(above);
      }
      // The label's brightest pixel: its colour at full coverage over the backdrop.
      const QColor expected = over(Theme::withOpacity(Theme::text, c.labelOpacity[size_t(i)]), test::backdropColour());
      const QColor text = test::brightest(img, StepIndicator::labelRect(frame, 4, i).toAlignedRect());
      EXPECT_TRUE(near(text, expected, 14)) << str(text) << " expected " << str(expected);
    }
  }
}

TEST(StepIndicator, LabelsGoThroughTheStringTable) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  ui::addLocalizedStrings({{"Access", "Zugriff"}});
  StepIndicator row(3, kSteps, clock);
  EXPECT_EQ(row.steps(), kSteps);
  EXPECT_EQ(row.labels(), QStringList({"Apps", "Install", "Zugriff", "Done"}));
  ui::addLocalizedStrings({{"Access", "Access"}});
}

TEST(StepIndicator, ChangesAnimateOverAThirdOfASecondWhileShown) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  auto* row = new StepIndicator(1, kSteps, clock);
  row->resize(kWidth, row->sizeHint().height());
  Backdrop b(row, kMargin);
  b.show();
  const QRectF frame(kMargin, kMargin, kWidth, row->height());
  const QPointF bar2 = StepIndicator::barRect(frame, 4, 1).center();
  row->setCurrent(2);
  EXPECT_EQ(row->current(), 2);
  clock.advance(0.175);
  const auto half = row->looks();
  // Half way in time is half way on an ease-in-out curve (give or take the last 60 Hz frame).
  EXPECT_NEAR(half[1].reached, 0.5, 0.06);
  EXPECT_NEAR(half[0].current, 1 - half[1].reached, 1e-9) << "the first label hands over to the second";
  const QColor between = test::pixel(b.picture(), bar2);
  EXPECT_FALSE(near(between, Theme::lavender, 10)) << str(between);
  EXPECT_FALSE(near(between, unlitBar(), 10)) << str(between);
  clock.advance(0.2);
  EXPECT_EQ(row->looks()[1], StepIndicator::lookFor(1, 2));
  EXPECT_TRUE(near(test::pixel(b.picture(), bar2), Theme::lavender, 3));
  EXPECT_EQ(clock.pendingCount(), 0u) << "the animation's timers end with it";

  // Hidden, a change shows at once and starts no timer.
  b.hide();
  row->setCurrent(4);
  EXPECT_EQ(clock.pendingCount(), 0u);
  EXPECT_EQ(row->looks()[3], StepIndicator::lookFor(3, 4));
}

}  // namespace
}  // namespace tovrin::installer
