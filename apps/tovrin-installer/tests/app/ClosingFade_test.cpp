// The closing fade on the virtual clock: the window's opacity and position over 0.34 s, then the
// quit; no window means an immediate quit; and Done on the onboarding screen ending the same way.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include "ActionButton.h"
#include "ClosingFade.h"
#include "OnboardingScreen.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

TEST(ClosingFade, FadesSinksThenQuits) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  QWidget window;
  window.resize(300, 200);
  window.move(100, 200);
  window.show();
  int quits = 0;
  fadeOutAndQuit(clock, &window, [&] { ++quits; });
  EXPECT_EQ(quits, 0);  // returns at once
  EXPECT_EQ(window.windowOpacity(), 1);

  // Half way in time: the curve (0.4, 0, 1, 1) is at 0.3248, the window 4.5 px lower.
  EXPECT_NEAR(kClosingFadeCurve(0.5), 0.3248, 1e-4);
  clock.advance(0.17);
  EXPECT_NEAR(window.windowOpacity(), 1 - 0.3248, 0.02);
  EXPECT_NEAR(window.y(), 200 + 14 * 0.3248, 1);
  EXPECT_EQ(window.x(), 100);
  EXPECT_EQ(window.size(), QSize(300, 200));
  EXPECT_EQ(quits, 0);
  // Over the fade, the opacity only falls and the window only sinks.
  double lastOpacity = window.windowOpacity();
  int lastY = window.y();
  for (int i = 0; i < 9; ++i) {
    clock.advance(0.0185);
    EXPECT_LE(window.windowOpacity(), lastOpacity);
    EXPECT_GE(window.y(), lastY);
    lastOpacity = window.windowOpacity();
    lastY = window.y();
  }
  EXPECT_EQ(quits, 0);
  clock.advance(0.34 - 0.17 - 9 * 0.0185);  // the end: transparent, 14 px down, quit
  EXPECT_EQ(window.windowOpacity(), 0);
  EXPECT_EQ(window.pos(), QPoint(100, 214));
  EXPECT_EQ(quits, 1);
  clock.advance(1);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ClosingFade, WithoutAWindowQuitsAtOnce) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  int quits = 0;
  fadeOutAndQuit(clock, nullptr, [&] { ++quits; });
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ClosingFade, ASecondCallDuringTheFadeChangesNothing) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  QWidget window;
  window.move(50, 60);
  window.show();
  int quits = 0;
  fadeOutAndQuit(clock, &window, [&] { ++quits; });
  clock.advance(0.1);
  fadeOutAndQuit(clock, &window, [&] { quits += 10; });
  clock.advance(1);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(window.pos(), QPoint(50, 74));  // moved 14 px once, not 28
}

TEST(ClosingFade, AWindowGoneDuringTheFadeEndsIt) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  auto window = std::make_unique<QWidget>();
  window->show();
  int quits = 0;
  fadeOutAndQuit(clock, window.get(), [&] { ++quits; });
  clock.advance(0.1);
  window.reset();
  clock.advance(1);
  EXPECT_EQ(quits, 0);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(ClosingFade, ProgramsOwnPathTakesTheActiveWindowOrQuitsAtOnce) {
  TOVRIN_OFFSCREEN_APP();
  int quits = 0;
  setQuitAction([&] { ++quits; });
  // No window: the quit action runs at once.
  for (QWidget* w : QApplication::topLevelWidgets()) w->hide();
  fadeOutAndQuit();
  EXPECT_EQ(quits, 1);
  // A window: it fades on the program's clock (0.34 s of real time), then the action runs.
  QWidget window;
  window.move(40, 40);
  window.show();
  QApplication::setActiveWindow(&window);
  fadeOutAndQuit();
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(tovrin::test::eventually([&] { return quits == 2; }, 5));
  EXPECT_EQ(window.pos(), QPoint(40, 54));
  EXPECT_EQ(window.windowOpacity(), 0);
  setQuitAction({});
}

TEST(ClosingFade, DoneOnTheOnboardingScreenFadesOutAndQuits) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  int quits = 0;
  QWidget window;
  OnboardingScreen screen(clock, [&] { fadeOutAndQuit(clock, screen.window(), [&] { ++quits; }); }, &window);
  window.resize(720, screen.sizeHint().height() + 42);
  window.move(200, 100);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  QTest::keyClick(&screen, Qt::Key_Return);
  clock.advance(0.33);
  EXPECT_EQ(quits, 0);
  EXPECT_GT(window.y(), 100);
  clock.advance(0.01);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(window.pos(), QPoint(200, 114));
  EXPECT_EQ(window.windowOpacity(), 0);
}

}  // namespace
}  // namespace tovrin::installer
