// Dock frames, the window fitter, the window level and the layout transition, on a virtual
// clock with fake windows and screens.
#include "CompanionDock.h"
#include "CompanionTransition.h"
#include "WindowFitter.h"
#include "WindowLevel.h"
#include "qtapp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Clock.h"

namespace tovrin::companion {
namespace {

using test::qtApp;

desktop::Screen screen(std::string id, desktop::Rect frame, desktop::Rect visible) {
  return desktop::Screen{std::move(id), frame, visible};
}

// Two screens side by side; each has a 25 px bar at the top.
const desktop::Screen kLeft = screen("L", {0, 0, 1440, 900}, {0, 25, 1440, 875});
const desktop::Screen kRight = screen("R", {1440, 0, 1920, 1080}, {1440, 25, 1920, 1055});

TEST(CompanionDock, TwentyFromTheTopAndTheChosenSide) {
  EXPECT_EQ(CompanionDock::width, 320);
  EXPECT_EQ(CompanionDock::frame({320, 400}, kLeft, CompanionCorner::topLeft), QRectF(20, 45, 320, 400));
  EXPECT_EQ(CompanionDock::frame({320, 400}, kLeft, CompanionCorner::topRight), QRectF(1100, 45, 320, 400));
  EXPECT_EQ(CompanionDock::frame({320, 400}, kRight, CompanionCorner::topRight),
            QRectF(1440 + 1920 - 20 - 320, 45, 320, 400));
}

TEST(ContentHeightKey, KeepsTheLargerReport) {
  EXPECT_EQ(ContentHeightKey::combine({120, 80}), 120);
  EXPECT_EQ(ContentHeightKey::combine({80, 120}), 120);
  EXPECT_EQ(ContentHeightKey::combine({}), 0);
  EXPECT_EQ(ContentHeightKey::defaultValue, 0);
}

TEST(ContentHeightWatcher, ReportsTheTallestContentWhenItsLayoutChanges) {
  qtApp();
  QWidget a, b;
  a.setMinimumHeight(0);
  a.resize(100, 10);
  b.resize(100, 10);
  auto* fixedA = new QWidget(&a);
  auto* fixedB = new QWidget(&b);
  auto* layoutA = new QVBoxLayout(&a);
  auto* layoutB = new QVBoxLayout(&b);
  layoutA->setContentsMargins(0, 0, 0, 0);
  layoutB->setContentsMargins(0, 0, 0, 0);
  fixedA->setFixedHeight(120);
  fixedB->setFixedHeight(80);
  layoutA->addWidget(fixedA);
  layoutB->addWidget(fixedB);
  ContentHeightWatcher watcher;
  QSignalSpy spy(&watcher, &ContentHeightWatcher::heightChanged);
  watcher.watch(&a);
  watcher.watch(&b);
  EXPECT_EQ(watcher.height(), 120);
  fixedB->setFixedHeight(200);
  QCoreApplication::sendPostedEvents();  // the layout request
  ASSERT_GE(spy.count(), 1);
  EXPECT_EQ(spy.last().at(0).toDouble(), 200);
  EXPECT_EQ(watcher.height(), 200);
}

// A window that records what the fitter did to it, with the clock time of each call.
struct FakeWindow : WindowFitter::Host {
  struct Call {
    std::string what;
    QRectF frame;
    double duration_s = 0;
    double at_s = 0;
  };
  ui::Clock& clock;
  bool present = true;
  QRectF current{500, 300, 400, 300};
  double titleBar = 28;
  int fixedCount = 0;
  std::vector<Call> calls;

  explicit FakeWindow(ui::Clock& c) : clock(c) {}
  bool exists() const override { return present; }
  QRectF frame() const override { return current; }
  double titleBarHeight() const override { return titleBar; }
  void makeFixed() override { ++fixedCount; }
  void setFrame(const QRectF& f) override {
    calls.push_back({"set", f, 0, clock.now()});
    current = f;
  }
  void animateFrame(const QRectF& t, double d) override {
    calls.push_back({"animate", t, d, clock.now()});
    if (landsAtOnce) current = t;  // lands there in the end
  }
  bool landsAtOnce = true;  // false: stays where it was, as a window early in its move
};

struct FitterRig {
  ui::VirtualClock clock;
  FakeWindow* window;
  std::vector<desktop::Screen> screens{kLeft, kRight};
  std::unique_ptr<WindowFitter> fitter;
  FitterRig() {
    auto w = std::make_unique<FakeWindow>(clock);
    window = w.get();
    fitter = std::make_unique<WindowFitter>(std::move(w), [this] { return screens; }, clock);
  }
  void fitNow(double content, bool docked, std::optional<desktop::Screen> dock = std::nullopt,
              CompanionCorner corner = CompanionCorner::topRight, double width = 320) {
    fitter->update(content, width, docked, dock, corner);
    clock.advance(0.05);
  }
};

TEST(WindowFitter, DebouncesToOneFitWithTheLastValues) {
  FitterRig rig;
  rig.fitter->update(300, 320, false, std::nullopt, CompanionCorner::topRight);
  rig.clock.advance(0.02);
  rig.fitter->update(500.2, 360, false, std::nullopt, CompanionCorner::topRight);
  rig.clock.advance(0.039);
  EXPECT_TRUE(rig.window->calls.empty());
  EXPECT_TRUE(rig.fitter->pending());
  rig.clock.advance(0.002);
  ASSERT_FALSE(rig.window->calls.empty());
  EXPECT_NEAR(rig.window->calls.front().at_s, 0.06, 1e-9);
  // 500.2 + a 28 px title bar, rounded up; the second update's width.
  EXPECT_EQ(rig.window->current.size(), QSizeF(360, 529));
  EXPECT_EQ(rig.window->fixedCount, 1);
}

TEST(WindowFitter, FirstFreeFitSetsThenCentresWithoutAnimation) {
  FitterRig rig;  // the window starts on the left screen
  rig.fitNow(372, false);
  ASSERT_EQ(rig.window->calls.size(), 2u);
  EXPECT_EQ(rig.window->calls[0].what, "set");
  EXPECT_EQ(rig.window->calls[0].frame, QRectF(700 - 160, 300, 320, 400));  // top kept, centre kept
  EXPECT_EQ(rig.window->calls[1].what, "set");
  // Centred the platform's way: x centred, top a third down the free height of the visible area.
  EXPECT_EQ(rig.window->calls[1].frame, QRectF(720 - 160, 25 + (875 - 400) / 3.0, 320, 400));
  EXPECT_TRUE(rig.fitter->placed());
}

TEST(WindowFitter, NothingWithoutAWindowOrAHeightAndTheNextGoodFitPlaces) {
  FitterRig rig;
  rig.window->present = false;
  rig.fitNow(300, true);
  rig.window->present = true;
  rig.fitNow(0, true);
  rig.fitNow(-5, true);
  EXPECT_TRUE(rig.window->calls.empty());
  EXPECT_EQ(rig.window->fixedCount, 0);
  EXPECT_FALSE(rig.fitter->placed());
  EXPECT_FALSE(rig.fitter->docked());
  rig.fitNow(372, true);
  ASSERT_EQ(rig.window->calls.size(), 1u);  // placing, docked: no centring
  EXPECT_EQ(rig.window->calls[0].what, "set");
  EXPECT_EQ(rig.window->calls[0].frame, QRectF(1100, 45, 320, 400));
}

TEST(WindowFitter, DocksOnTheChosenScreenElseTheWindowsElseTheMain) {
  {
    FitterRig rig;
    rig.fitNow(372, true, kRight, CompanionCorner::topLeft);
    EXPECT_EQ(rig.window->current, QRectF(1460, 45, 320, 400));
  }
  {
    FitterRig rig;
    rig.window->current = QRectF(2000, 200, 400, 300);  // on the right screen
    rig.fitNow(372, true, std::nullopt, CompanionCorner::topRight);
    EXPECT_EQ(rig.window->current, QRectF(3360 - 20 - 320, 45, 320, 400));
  }
  {
    FitterRig rig;
    rig.window->current = QRectF(-3000, -3000, 400, 300);  // on no screen
    rig.fitNow(372, true, std::nullopt, CompanionCorner::topRight);
    EXPECT_EQ(rig.window->current, QRectF(1100, 45, 320, 400));  // the main (first) screen
  }
  {
    FitterRig rig;
    rig.screens.clear();  // no screens at all: top edge and centre kept
    rig.fitNow(372, true);
    EXPECT_EQ(rig.window->current, QRectF(540, 300, 320, 400));
  }
}

TEST(WindowFitter, LaterFitsAnimateWithTheRuleAndDurationOfTheChange) {
  FitterRig rig;
  rig.fitNow(372, true, kLeft, CompanionCorner::topRight);  // placed, docked
  rig.window->calls.clear();

  // Docked height change: 0.5 s, still 20/20 from the corner.
  rig.fitNow(472, true, kLeft, CompanionCorner::topRight);
  ASSERT_EQ(rig.window->calls.size(), 1u);
  EXPECT_EQ(rig.window->calls[0].what, "animate");
  EXPECT_EQ(rig.window->calls[0].duration_s, 0.5);
  EXPECT_EQ(rig.window->calls[0].frame, QRectF(1100, 45, 320, 500));

  // Leaving the dock: centred in the visible area (not the third rule), 0.5 s.
  rig.fitNow(472, false, kLeft, CompanionCorner::topRight, 600);
  ASSERT_EQ(rig.window->calls.size(), 2u);
  EXPECT_EQ(rig.window->calls[1].duration_s, 0.5);
  EXPECT_EQ(rig.window->calls[1].frame, QRectF(720 - 300, 25 + 875 / 2.0 - 250, 600, 500));

  // Free height change: top edge and centre kept, 0.35 s.
  const QRectF before = rig.window->current;
  rig.fitNow(272, false, kLeft, CompanionCorner::topRight, 600);
  ASSERT_EQ(rig.window->calls.size(), 3u);
  EXPECT_EQ(rig.window->calls[2].duration_s, 0.35);
  EXPECT_EQ(rig.window->calls[2].frame, QRectF(before.x(), before.y(), 600, 300));

  // Differences of half a pixel or less change nothing.
  rig.window->current.translate(0.5, -0.5);
  rig.fitNow(271.5, false, kLeft, CompanionCorner::topRight, 600);  // H still 300
  EXPECT_EQ(rig.window->calls.size(), 3u);
  EXPECT_EQ(rig.window->fixedCount, 5);  // every fit makes the window fixed
}

// Content that settles while the window moves out of the dock (a new screen laid out during the
// move) refits from where the move goes: the window still ends centred, not beside the corner
// it left (and partly off the screen when it got wider). Once the move is over, fits start from
// the window's own frame again.
TEST(WindowFitter, AFitDuringAMoveWorksFromWhereTheMoveGoes) {
  FitterRig rig;
  rig.fitNow(372, true, kLeft, CompanionCorner::topRight);  // placed, docked at the right
  rig.window->landsAtOnce = false;
  rig.window->calls.clear();
  rig.fitNow(472, false, kLeft, CompanionCorner::topRight, 720);  // leaving the dock
  ASSERT_EQ(rig.window->calls.size(), 1u);
  const QRectF centred = rig.window->calls[0].frame;
  EXPECT_EQ(centred.center().x(), 720);
  rig.clock.advance(0.1);
  rig.fitNow(572, false, kLeft, CompanionCorner::topRight, 720);  // taller, mid-move
  ASSERT_EQ(rig.window->calls.size(), 2u);
  EXPECT_EQ(rig.window->calls[1].frame, QRectF(centred.x(), centred.y(), 720, 600));
  rig.fitNow(572, false, kLeft, CompanionCorner::topRight, 720);  // the same again: no new move
  EXPECT_EQ(rig.window->calls.size(), 2u);

  rig.clock.advance(1.0);  // the move is over; the user dragged the window elsewhere
  rig.window->current = QRectF(100, 100, 720, 600);
  rig.fitNow(472, false, kLeft, CompanionCorner::topRight, 720);
  ASSERT_EQ(rig.window->calls.size(), 3u);
  EXPECT_EQ(rig.window->calls[2].frame, QRectF(100, 100, 720, 500));
}

TEST(WindowFitter, FreeWindowStaysInTheVisibleAreaTopFirst) {
  FitterRig rig;
  rig.fitNow(372, false);  // placed, free
  rig.window->current = QRectF(560, 700, 320, 400);
  rig.fitNow(372, false);  // would hang below the visible area: moved up
  EXPECT_EQ(rig.window->current, QRectF(560, 900 - 400, 320, 400));
  rig.fitNow(1572, false);  // taller than the visible area: its top at the visible top
  EXPECT_EQ(rig.window->current, QRectF(560, 25, 320, 1600));
}

TEST(WindowFitter, RealWidgetIsFixedAndEndsAtTheTarget) {
  qtApp();
  ui::VirtualClock clock;
  QWidget window;
  window.resize(400, 300);
  window.move(100, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const std::vector<desktop::Screen> screens{kLeft};
  WindowFitter fitter(std::make_unique<WidgetFitterHost>(&window, clock), [&] { return screens; }, clock);
  fitter.update(372, 320, true, std::nullopt, CompanionCorner::topLeft);
  clock.advance(0.05);
  // The content area gets the whole width; the frame adds the borders around it.
  const int chrome = window.frameGeometry().height() - window.geometry().height();
  const int sides = window.frameGeometry().width() - window.geometry().width();
  EXPECT_EQ(window.geometry().width(), 320);
  EXPECT_EQ(window.frameGeometry(), QRect(20, 45, 320 + sides, 372 + chrome));
  EXPECT_EQ(window.minimumSize(), window.maximumSize());

  fitter.update(200, 320, true, std::nullopt, CompanionCorner::topRight);
  clock.advance(0.05);
  clock.advance(0.25);  // half way through the 0.5 s move
  EXPECT_GT(window.frameGeometry().x(), 20);
  EXPECT_LT(window.frameGeometry().x(), 1100);
  EXPECT_EQ(window.minimumSize(), window.maximumSize());  // fixed at every step
  EXPECT_EQ(window.size(), window.minimumSize());
  clock.advance(0.3);
  EXPECT_EQ(window.frameGeometry(), QRect(1100 - sides, 45, 320 + sides, 200 + chrome));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// A window that records levels, behaviours and raises.
struct FakeLevelHost : WindowLevel::Host {
  bool present = true;
  bool shown = true;
  std::vector<std::string> log;
  bool exists() const override { return present; }
  bool visible() const override { return shown; }
  void setLevel(int level) override { log.push_back("level " + std::to_string(level)); }
  void setBehaviour(unsigned b) override { log.push_back("behaviour " + std::to_string(b)); }
  void orderFrontRegardless() override { log.push_back("front"); }
};

TEST(WindowLevel, LevelsAndBehavioursAppliedAfterTheUpdate) {
  struct Row {
    bool floating, everySpace, aboveDialogs;
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {true, true, true, {"level 10", "behaviour 257"}},
      {true, false, false, {"level 3", "behaviour 0"}},
      {false, false, true, {"level 0", "behaviour 0"}},
      {false, true, false, {"level 0", "behaviour 257"}},
  };
  for (const Row& row : rows) {
    ui::VirtualClock clock;
    auto host = std::make_shared<FakeLevelHost>();
    {
      WindowLevel level(host, clock, row.floating, row.everySpace, row.aboveDialogs);
      EXPECT_TRUE(host->log.empty());  // never inside the call
      clock.advance(0);
      EXPECT_EQ(host->log, row.expected);
    }
  }
}

TEST(WindowLevel, GoingAwayRestoresAndRaisesOnlyAShownWindow) {
  ui::VirtualClock clock;
  auto host = std::make_shared<FakeLevelHost>();
  auto level = std::make_unique<WindowLevel>(host, clock, true, true, true);
  clock.advance(0);
  host->log.clear();
  level.reset();
  EXPECT_TRUE(host->log.empty());
  clock.advance(0);
  EXPECT_EQ(host->log, (std::vector<std::string>{"level 0", "behaviour 0", "front"}));

  // The window was closed before the restore ran: restored, not shown again.
  auto closed = std::make_shared<FakeLevelHost>();
  level = std::make_unique<WindowLevel>(closed, clock, true, false, false);
  clock.advance(0);
  closed->log.clear();
  closed->shown = false;
  level.reset();
  clock.advance(0);
  EXPECT_EQ(closed->log, (std::vector<std::string>{"level 0", "behaviour 0"}));

  // No window at all: nothing is touched.
  auto none = std::make_shared<FakeLevelHost>();
  none->present = false;
  level = std::make_unique<WindowLevel>(none, clock, true, true, true);
  level.reset();
  clock.advance(0);
  EXPECT_TRUE(none->log.empty());
}

TEST(WindowLevel, UpdateBeforeApplyUsesTheLatestValues) {
  ui::VirtualClock clock;
  auto host = std::make_shared<FakeLevelHost>();
  WindowLevel level(host, clock, true, false, false);
  level.update(true, true, true);
  clock.advance(0);
  EXPECT_EQ(host->log, (std::vector<std::string>{"level 10", "behaviour 257"}));
}

struct TransitionLog {
  ui::Clock& clock;
  std::vector<std::string> events;
  CompanionTransition::SetOpacity setOpacity() {
    return [this](double target, double duration_s, const QEasingCurve& curve) {
      events.push_back(QString("%1 opacity %2 over %3 %4")
                           .arg(clock.now(), 0, 'f', 2)
                           .arg(target)
                           .arg(duration_s)
                           .arg(curve == CompanionTransition::easeIn() ? "in" : "out")
                           .toStdString());
    };
  }
  CompanionTransition::SwitchLayout switchLayout(const char* name) {
    return [this, name] {
      events.push_back(QString("%1 switch %2").arg(clock.now(), 0, 'f', 2).arg(name).toStdString());
    };
  }
};

TEST(CompanionTransition, OutSwitchInAtTheirTimesAndRunsOverlap) {
  ui::VirtualClock clock;
  TransitionLog log{clock, {}};
  CompanionTransition::run(clock, log.setOpacity(), log.switchLayout("a"));
  clock.advance(0.3);
  CompanionTransition::run(clock, log.setOpacity(), log.switchLayout("b"));
  clock.advance(2);
  EXPECT_EQ(log.events, (std::vector<std::string>{
                            "0.00 opacity 0 over 0.14 out",
                            "0.14 switch a",
                            "0.30 opacity 0 over 0.14 out",
                            "0.44 switch b",
                            "0.59 opacity 1 over 0.28 in",
                            "0.89 opacity 1 over 0.28 in",
                        }));
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(CompanionTransition, FadeContentHidesTheContentUntilItComesBack) {
  qtApp();
  ui::VirtualClock clock;
  QWidget content;
  bool switched = false;
  CompanionTransition::run(clock, CompanionTransition::fadeContent(&content, clock), [&] { switched = true; });
  QPointer<QGraphicsOpacityEffect> effect = qobject_cast<QGraphicsOpacityEffect*>(content.graphicsEffect());
  ASSERT_NE(effect, nullptr);
  clock.advance(0.07);
  EXPECT_GT(effect->opacity(), 0.0);
  EXPECT_LT(effect->opacity(), 1.0);
  clock.advance(0.07);
  EXPECT_EQ(effect->opacity(), 0.0);
  EXPECT_TRUE(switched);
  clock.advance(0.45);
  EXPECT_EQ(effect->opacity(), 0.0);
  clock.advance(0.14);
  EXPECT_GT(effect->opacity(), 0.0);
  EXPECT_LT(effect->opacity(), 0.5);  // ease-in starts slowly
  clock.advance(0.13);
  EXPECT_GT(effect->opacity(), 0.8);
  EXPECT_LT(effect->opacity(), 1.0);
  // Fully back: no effect left around the content (effects inside it draw again).
  clock.advance(0.02);
  EXPECT_TRUE(effect.isNull());
  EXPECT_EQ(content.graphicsEffect(), nullptr);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// One run on the real clock: the switch and the fade back come near their times.
TEST(CompanionTransition, RealClockSmoke) {
  qtApp();
  QElapsedTimer elapsed;
  elapsed.start();
  qint64 switchAt = -1, backAt = -1;
  QEventLoop loop;
  CompanionTransition::run(
      [&](double target, double, const QEasingCurve&) {
        if (target == 1.0) {
          backAt = elapsed.elapsed();
          loop.quit();
        }
      },
      [&] { switchAt = elapsed.elapsed(); });
  QTimer::singleShot(3000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_GE(switchAt, 140 - 5);
  EXPECT_LE(switchAt, 140 + 150);  // generous: a busy machine delays timers
  EXPECT_GE(backAt, 590 - 5);
  EXPECT_LE(backAt, 590 + 250);
}

}  // namespace
}  // namespace tovrin::companion
