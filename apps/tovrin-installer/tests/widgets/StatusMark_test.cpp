// The status mark: what each kind shows, which kinds move, and that motion runs on the clock
// only while the mark is shown.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>

#include <cmath>

#include "widgets/StatusMark.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

using Kind = StatusMark::Kind;
using test::Backdrop;
using test::near;
using test::over;
using test::str;

constexpr int kMargin = 30;

// A point on the mark's circle (radius 28) at `deg` degrees clockwise from 3 o'clock.
QPointF onCircle(const Backdrop& b, double deg, double radius = 28) {
  // Image y grows downward, so adding the sine moves clockwise on screen. With a margin of 30 the
  // centre is (58, 58), and 90 degrees gives (58, 86), the bottom of the ring.
  const double a = deg * M_PI / 180;
  return QPointF(b.margin() + 28 + radius * std::cos(a), b.margin() + 28 + radius * std::sin(a));
}

// Each kind gets its own clock, so the pending count belongs to that one mark. The frames at 0,
// 0.25 and 1 s are compared as whole images, which catches movement anywhere in the mark or its
// glow.
TEST(StatusMark, StaticKindsKeepTheirFrameWhileWorkingAndWaitingMove) {
  TOVRIN_OFFSCREEN_APP();
  for (Kind kind : {Kind::done, Kind::problem, Kind::working, Kind::waiting}) {
    ui::VirtualClock clock(5);
    auto* mark = new StatusMark(kind, clock);
    Backdrop b(mark, kMargin);
    EXPECT_EQ(mark->size(), QSize(56, 56));
    // Placing the mark on a backdrop does not show it; only b.show() below may start the ticking.
    EXPECT_EQ(clock.pendingCount(), 0u) << "nothing ticks before the mark is shown";
    b.show();
    const bool moves = kind == Kind::working || kind == Kind::waiting;
    EXPECT_EQ(clock.pendingCount(), moves ? 1u : 0u);
    const QImage at0 = b.picture();
    clock.advance(0.25);
    const QImage at025 = b.picture();
    // The two steps add up to one second, a full 360 degree turn, so the working mark must match
    // its first frame exactly. The waiting mark repeats every 1.4 s and is therefore not compared
    // here.
    clock.advance(0.75);
    const QImage at1 = b.picture();
    if (moves) {
      EXPECT_NE(at0, at025) << int(kind);
    } else {
      EXPECT_EQ(at0, at025) << int(kind);
      EXPECT_EQ(at0, at1) << int(kind);
    }
    if (kind == Kind::working) {
      EXPECT_EQ(at0, at1) << "one full turn a second";
    }
    b.hide();
    EXPECT_EQ(clock.pendingCount(), 0u) << "no ticking while hidden";
  }
}

TEST(StatusMark, WorkingArcTurnsClockwiseOnceASecond) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  // The backdrop becomes the mark's parent and deletes it. The clock is declared before the
  // backdrop, so it is destroyed after the mark that was given it.
  auto* mark = new StatusMark(Kind::working, clock);
  Backdrop b(mark, kMargin);
  b.show();
  // The colour expected wherever the arc is absent: white at 10 % blended over the backdrop.
  const QColor faintRing = over(QColor::fromRgbF(1, 1, 1, 0.1f), test::backdropColour());
  // The arc covers 0..100.8 degrees clockwise from 3 o'clock; a quarter second later 90..190.8.
  const QImage at0 = b.picture();
  // 50 degrees lies in the middle of the arc, well away from both ends; 150 and 270 lie outside it
  // and show the bare ring.
  EXPECT_TRUE(near(test::pixel(at0, onCircle(b, 50)), Theme::lavender, 6)) << str(test::pixel(at0, onCircle(b, 50)));
  EXPECT_TRUE(near(test::pixel(at0, onCircle(b, 150)), faintRing, 14)) << str(test::pixel(at0, onCircle(b, 150)));
  EXPECT_TRUE(near(test::pixel(at0, onCircle(b, 270)), faintRing, 14)) << str(test::pixel(at0, onCircle(b, 270)));
  clock.advance(0.25);
  const QImage later = b.picture();
  EXPECT_TRUE(near(test::pixel(later, onCircle(b, 150)), Theme::lavender, 6)) << str(test::pixel(later, onCircle(b, 150)));
  // The tail has moved on to 90 degrees, so 40 is uncovered. The wide tolerance makes this check
  // strict: at least one channel must differ from lavender by more than 40.
  EXPECT_FALSE(near(test::pixel(later, onCircle(b, 40)), Theme::lavender, 40)) << str(test::pixel(later, onCircle(b, 40)));
  EXPECT_DOUBLE_EQ(StatusMark::arcRotation_deg(0.25), 90);
  // The angle wraps at a full turn: 1.25 s gives 90, not 450.
  EXPECT_NEAR(StatusMark::arcRotation_deg(1.25), 90, 1e-9);
}

// These functions depend on time alone, so the curve is checked without a widget or a clock.
TEST(StatusMark, WaitingRingGrowsOutOfTheDotAndFades) {
  EXPECT_DOUBLE_EQ(StatusMark::ringScale(0), 0.45);
  EXPECT_DOUBLE_EQ(StatusMark::ringOpacity(0), 1);
  // Sampled just before 1.4 s because at 1.4 s itself the cycle restarts, with scale 0.45 and
  // opacity 1.
  EXPECT_NEAR(StatusMark::ringScale(1.4 - 1e-9), 1.2, 1e-6);
  EXPECT_NEAR(StatusMark::ringOpacity(1.4 - 1e-9), 0, 1e-6);
  // 0.35 s is a quarter of the cycle. Linear growth would have covered 0.75 * 0.25 = 0.1875 by
  // then, a scale of 0.6375, so an ease-out curve must be above that.
  EXPECT_GT(StatusMark::ringScale(0.35) - 0.45, (1.2 - 0.45) * 0.25) << "ease-out: fast at first";
  EXPECT_NEAR(StatusMark::ringScale(1.4 + 0.35), StatusMark::ringScale(0.35), 1e-9) << "every 1.4 s again";
}

TEST(StatusMark, DoneAndProblemLook) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  {
    auto* mark = new StatusMark(Kind::done, clock);
    Backdrop b(mark, kMargin);
    const QImage img = b.picture();
    const QPointF c(kMargin + 28, kMargin + 28);
    // This point is about 20.6 px from the centre: inside the radius of 28, yet clear of the
    // symbol drawn in the middle.
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(-18, -10)), Theme::lavender, 2)) << "the disc";
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(-2.7, 6.2)), Theme::ink, 8)) << "the tick's corner, in ink";
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(2.5, 0.5)), Theme::ink, 8)) << "its long stroke";
    // The glow reaches beyond the frame: lavender-tinted 4 px outside it.
    const QColor outside = test::pixel(img, c + QPointF(0, -32));
    EXPECT_GT(outside.blue(), test::backdropColour().blue() + 25) << str(outside);
  }
  {
    auto* mark = new StatusMark(Kind::problem, clock);
    Backdrop b(mark, kMargin);
    const QImage img = b.picture();
    const QPointF c(kMargin + 28, kMargin + 28);
    // The problem disc is translucent, so the expected colour has to be blended with the backdrop
    // before comparing.
    const QColor disc = over(Theme::withOpacity(Theme::orchid, 0.14), test::backdropColour());
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(-18, -10)), disc, 2)) << str(test::pixel(img, c + QPointF(-18, -10)));
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(0, -3)), Theme::orchid, 8)) << "the bar";
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(0, 6.5)), Theme::orchid, 8)) << "the dot";
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(0, 3.2)), disc, 12)) << "the gap between them";
    // 33 px above the centre is 5 px beyond the circle, where the done mark would still be tinted
    // by its glow.
    EXPECT_TRUE(near(test::pixel(img, c + QPointF(0, -33)), test::backdropColour(), 1)) << "no glow";
  }
}

// The swap transition of a screen: the mark drawn smaller and fainter in place.
TEST(StatusMark, PresentationScalesAndFadesInPlace) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  auto* mark = new StatusMark(Kind::done, clock);
  Backdrop b(mark, kMargin);
  mark->setPresentation(0.6, 0.5);
  // Scaling affects the drawing only; the widget keeps its 56 px frame, so whatever is laid out
  // around it does not shift.
  EXPECT_EQ(mark->geometry(), QRect(kMargin, kMargin, 56, 56));
  const QImage img = b.picture();
  const QPointF c(kMargin + 28, kMargin + 28);
  // The disc's radius is now 16.8: 12 px left of the centre is the disc at half strength,
  // 22 px left only its glow.
  const QColor half = over(Theme::withOpacity(Theme::lavender, 0.5), test::backdropColour());
  EXPECT_TRUE(near(test::pixel(img, c + QPointF(-12, -2)), half, 3)) << str(test::pixel(img, c + QPointF(-12, -2)));
  EXPECT_LT(test::pixel(img, c + QPointF(-22, -2)).red(), half.red() - 20);
  mark->setPresentation(1, 0);
  // Compared exactly, without a tolerance: even a faint remainder of disc or tick at the centre
  // would fail.
  EXPECT_EQ(b.picture().pixelColor(c.toPoint()), test::backdropColour()) << "fully faded: nothing drawn";
}

// Screens fade their content with an opacity effect; the mark's glow, which reaches beyond its
// frame, must still show inside such a parent.
TEST(StatusMark, GlowShowsInsideAFadingParent) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  auto* mark = new StatusMark(Kind::done, clock);
  // The mark sits in the screen and the screen in the window, each owned by its parent, so
  // destroying the window frees them all, the effect included.
  auto* screen = new Backdrop(mark, kMargin);
  auto* fade = new QGraphicsOpacityEffect(screen);
  fade->setOpacity(1.0);
  screen->setGraphicsEffect(fade);
  // With a margin of 0 the screen fills the window, so positions in the window's picture equal
  // positions in the screen.
  Backdrop window(screen, 0);
  window.show();
  const QImage img = window.picture();
  // (58, 26) is 4 px above the mark's top edge at y = 30. A glow clipped to the mark's frame would
  // leave plain backdrop there.
  const QColor outside = test::pixel(img, QPointF(kMargin + 28, kMargin - 4));
  EXPECT_GT(outside.blue(), test::backdropColour().blue() + 25) << str(outside);
}

}  // namespace
}  // namespace tovrin::installer
