// The tracker's walk, screens and polling over a fake window list and a virtual clock.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "AppWindowTracker.h"
#include "fakeDesktop.h"
#include "fakeProc.h"
#include "harness.h"
#include "qtTestSupport.h"

namespace tovrin::glow {
namespace {

using desktop::fakeWindow;
using desktop::Rect;
using desktop::WindowInfo;

// The pids tie the two fakes together: a window counts as the tracked program's when its pid is
// the one the workspace lists under kId.
constexpr pid_t kTracked = 500, kOther = 600;
const std::string kId = "com.adobe.PremierePro.25";

// The tracker reads these fakes live: tests change the window list, screens or programs after
// building it, and the next reading sees the change. So the Env is declared before the tracker and
// has to outlive it.
struct Env {
  desktop::FakeWindowSystem windows;
  desktop::FakeWorkspace workspace;
  ui::VirtualClock clock;
  Env() {
    // The other program has an empty identifier and comes first, so finding the tracked one
    // depends on its identifier and not on its place in the list.
    workspace.programs = {{kOther, "/o", "", ""}, {kTracked, "/e", "/E.app", kId}};
    // The screens lie side by side and meet at x = 1440. An 800 by 600 window at (100, 100) has
    // its centre at (500, 400), on "one"; moved to x = 1600 its centre is at x = 2000, on "two".
    windows.screenList = {{"one", Rect{0, 0, 1440, 900}, Rect{0, 25, 1440, 875}},
                          {"two", Rect{1440, 0, 1920, 1080}, Rect{1440, 0, 1920, 1080}}};
  }
  AppWindowTracker::Services services() { return {windows, workspace, clock}; }
};

QRectF q(Rect r) { return QRectF(r.x, r.y, r.width, r.height); }

// Works on its own copy and clears one optional field. A name that matches none of the four
// returns the window unchanged, so a misspelt field would quietly turn a case into one with a
// complete window.
WindowInfo without(WindowInfo w, const char* field) {
  std::string f = field;
  if (f == "number") w.number.reset();
  if (f == "pid") w.pid.reset();
  if (f == "layer") w.layer.reset();
  if (f == "frame") w.frame.reset();
  return w;
}

TEST(AppWindowTracker, FrontWindowWalksFrontToBack) {
  const Rect main{100, 100, 800, 600};
  // The tracker knows its own windows by the pid of the running process, which here is the test
  // itself.
  const pid_t self = getpid();
  // An empty `number` means that no front window is expected; `coveredBy` is then not looked at.
  struct Case {
    const char* what;
    std::vector<WindowInfo> list;
    std::optional<std::int64_t> number;
    std::vector<Rect> coveredBy;
  };
  // Each list runs from front to back, so only entries before the match can cover it. The main
  // frame spans x 100 to 900 and y 100 to 700: a window starting at x = 900 shares an edge but no
  // area and is left out, while the one at (90, 90) sized 20 by 20 reaches (110, 110) and overlaps
  // by 10 by 10. In the 101 px case window 2 matches first, so the main window behind it is not
  // reached.
  std::vector<Case> cases = {
      {"alone", {fakeWindow(1, kTracked, 0, main)}, 1, {}},
      {"a 100-px window of the program in front covers but is not the front window",
       {fakeWindow(2, kTracked, 0, {150, 150, 300, 100}), fakeWindow(1, kTracked, 0, main)}, 1,
       {{150, 150, 300, 100}}},
      {"101 px is tall enough",
       {fakeWindow(2, kTracked, 0, {150, 150, 300, 101}), fakeWindow(1, kTracked, 0, main)}, 2, {}},
      {"own windows neither match nor cover",
       {fakeWindow(9, self, 0, {120, 120, 500, 500}), fakeWindow(1, kTracked, 0, main)}, 1, {}},
      {"other layers are ignored entirely",
       {fakeWindow(3, kOther, desktop::kDockLayer, {0, 0, 1440, 900}),
        fakeWindow(4, kOther, desktop::kPopupLayer, {200, 200, 50, 50}),
        fakeWindow(5, kOther, desktop::kFloatingLayer, {200, 200, 50, 50}),
        fakeWindow(1, kTracked, 0, main)}, 1, {}},
      {"only intersecting frames, front to back",
       {fakeWindow(6, kOther, 0, {850, 650, 100, 100}), fakeWindow(7, kOther, 0, {0, 0, 50, 50}),
        fakeWindow(8, kOther, 0, {900, 100, 100, 100}),  // touches the right edge only
        fakeWindow(10, kOther, 0, {90, 90, 20, 20}), fakeWindow(1, kTracked, 0, main)},
       1, {{850, 650, 100, 100}, {90, 90, 20, 20}}},
      {"a window without a number covers but never matches",
       {without(fakeWindow(2, kTracked, 0, {300, 300, 400, 400}), "number"),
        fakeWindow(1, kTracked, 0, main)}, 1, {{300, 300, 400, 400}}},
      {"a window without an owner covers",
       {without(fakeWindow(2, kOther, 0, {300, 300, 400, 400}), "pid"), fakeWindow(1, kTracked, 0, main)},
       1, {{300, 300, 400, 400}}},
      {"windows without a layer or a frame are skipped",
       {without(fakeWindow(2, kOther, 0, {300, 300, 400, 400}), "layer"),
        without(fakeWindow(3, kTracked, 0, {300, 300, 400, 400}), "frame"),
        fakeWindow(1, kTracked, 0, main)}, 1, {}},
      {"no window of the program", {fakeWindow(6, kOther, 0, main)}, std::nullopt, {}},
      {"an empty list", {}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.windows.windowList = c.list;
    AppWindowTracker tracker(kId, false, env.services());
    auto w = tracker.frontWindow();
    // Comparing presence first makes both dereferences below valid: past the `continue`, the
    // reading and the expected number both hold a value. A failed ASSERT leaves the whole test, so
    // later rows are not run.
    ASSERT_EQ(w.has_value(), c.number.has_value());
    if (!w) continue;
    EXPECT_EQ(w->number, *c.number);
    std::vector<QRectF> want;
    for (auto r : c.coveredBy) want.push_back(q(r));
    // Vector equality also checks the order, which has to be front to back.
    EXPECT_EQ(w->coveredBy, want);
  }
}

TEST(AppWindowTracker, ModalPanelsAreFollowedOnlyWhenAsked) {
  Env env;
  // The dialog (x 300 to 700, y 250 to 550) lies wholly within the main window, so the empty
  // `coveredBy` below is due to its layer and not to its position.
  const Rect dialog{300, 250, 400, 300}, main{100, 100, 800, 600};
  env.windows.windowList = {fakeWindow(2, kTracked, desktop::kModalPanelLayer, dialog),
                            fakeWindow(1, kTracked, 0, main)};
  AppWindowTracker plain(kId, false, env.services());
  EXPECT_EQ(plain.layers(), (std::set<std::int64_t>{0}));
  auto w = plain.frontWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->number, 1);
  EXPECT_TRUE(w->coveredBy.empty());  // the dialog is neither matched nor covering

  AppWindowTracker modal(kId, true, env.services());
  // Asking for modal panels widens the set to the whole range 0 to 8 instead of adding a single
  // layer. The dialog's layer is in that range and the dialog is in front, so the walk stops there
  // before it reaches the main window.
  EXPECT_EQ(modal.layers(), (std::set<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  w = modal.frontWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->number, 2);
  EXPECT_EQ(w->layer, desktop::kModalPanelLayer);
  EXPECT_EQ(w->frame, q(dialog));
}

// The answer comes from the first window in the list that holds the point, after passing over this
// process's own windows and layers that are not followed. The full-screen overlay at the front
// would otherwise claim every point tested here.
TEST(AppWindowTracker, OwnsWindowAskedTheFrontMostWindowUnderThePoint) {
  Env env;
  env.windows.windowList = {fakeWindow(9, getpid(), 0, {0, 0, 1440, 900}),  // our own overlay
                            fakeWindow(3, kOther, desktop::kDockLayer, {0, 0, 1440, 40}),
                            fakeWindow(5, kOther, 0, {500, 400, 300, 300}),
                            fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  AppWindowTracker tracker(kId, false, env.services());
  EXPECT_TRUE(tracker.ownsWindow({200, 200}));
  // The point lies in both programs' windows (x 500 to 800 and y 400 to 700 for the one in front),
  // so the order of the list decides.
  EXPECT_FALSE(tracker.ownsWindow({600, 500}));   // the other program's window is in front
  EXPECT_TRUE(tracker.ownsWindow({120, 20 + 100}));
  EXPECT_TRUE(tracker.ownsWindow({150, 105}));     // under the dock's layer, which is not searched
  EXPECT_FALSE(tracker.ownsWindow({1000, 800}));   // nothing there
  // Frames are half-open: x runs from 100 up to, but not including, 100 + 800 = 900.
  EXPECT_FALSE(tracker.ownsWindow({900, 200}));    // the right edge lies outside
  EXPECT_TRUE(tracker.ownsWindow({100, 100}));     // the top-left corner lies inside
  // The windows stay in the list; only the program is gone. Without a running program there is no
  // pid to compare them with, so no point can belong to it.
  env.workspace.programs.clear();
  EXPECT_FALSE(tracker.ownsWindow({200, 200}));    // not running
}

TEST(AppWindowTracker, ProcessIdentifierIsTheFirstExactMatchByPid) {
  Env env;
  env.workspace.programs = {{700, "", "", kId}, {650, "", "", "com.adobe.premierepro.25"},
                            {690, "", "", kId}, {10, "", "", ""}};
  // Two entries match exactly, 700 and 690. The lower pid wins although it is listed later, and
  // 650 drops out because its identifier differs in case.
  EXPECT_EQ(AppWindowTracker(kId, false, env.services()).processIdentifier(), 690);
  // Pid 10 has an empty identifier, so plain string equality would return 10 here; an empty
  // identifier has to be treated as matching nothing.
  EXPECT_EQ(AppWindowTracker("", false, env.services()).processIdentifier(), std::nullopt);
  EXPECT_EQ(AppWindowTracker("com.adobe", false, env.services()).processIdentifier(), std::nullopt);
}

TEST(AppWindowTracker, WindowEqualityIsExactAndIgnoresTheFrameWindow) {
  // The fields are number, layer, frame, covering frames and frame window. The order of the
  // covering frames counts: swapping the two below makes the windows unequal.
  AppWindowTracker::Window a{1, 0, QRectF(0, 0, 10, 10), {QRectF(1, 1, 2, 2), QRectF(3, 3, 1, 1)}, 5};
  auto b = a;
  b.frameWindow = 6;
  EXPECT_EQ(a, b);
  b.coveredBy = {QRectF(3, 3, 1, 1), QRectF(1, 1, 2, 2)};
  EXPECT_NE(a, b);
  b = a;
  b.frame = QRectF(0, 0, 10, 10.000001);
  EXPECT_NE(a, b);
  b = a;
  b.layer = 8;
  EXPECT_NE(a, b);
}

TEST(AppWindowTracker, PollsOnTheClockAndReportsEveryReading) {
  Env env;
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  AppWindowTracker tracker(kId, false, env.services());
  std::vector<std::optional<AppWindowTracker::Window>> seen;
  tracker.setOnWindow([&](const auto& w) { seen.push_back(w); });

  tracker.start();
  ASSERT_EQ(seen.size(), 1u);  // at once
  tracker.start();             // a second start changes nothing
  EXPECT_EQ(seen.size(), 1u);
  env.clock.advance(1.0);
  EXPECT_EQ(seen.size(), 31u);  // 30 a second, one timer

  // The program goes away: nil on every tick, and the screen stays.
  env.workspace.programs.clear();
  env.clock.advance(0.1);
  // A tenth of a second holds three ticks, so 31 + 3 = 34. Readings without a window are delivered
  // like the others, even when they repeat the last one.
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_FALSE(seen.back());
  ASSERT_TRUE(tracker.screen());
  EXPECT_EQ(tracker.screen()->id, "one");

  tracker.stop();
  env.clock.advance(1.0);
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_TRUE(tracker.onWindow());  // kept
  EXPECT_TRUE(tracker.screen());
  EXPECT_FALSE(tracker.running());
  tracker.start();  // polls at once again
  EXPECT_EQ(seen.size(), 35u);

  // An empty callback stops deliveries but not polling.
  tracker.setOnWindow({});
  // Fifteen ticks pass with nothing to call, so the tracker has to check for an empty callback
  // before using it and still keep its timer going.
  env.clock.advance(0.5);
  EXPECT_EQ(seen.size(), 35u);
  EXPECT_TRUE(tracker.running());
}

TEST(AppWindowTracker, CallbackMayStopTheTracker) {
  Env env;
  AppWindowTracker tracker(kId, false, env.services());
  int calls = 0;
  // The first call comes from within start() and the next two from ticks, so stop() runs in the
  // middle of a poll. The poll must not arm the timer again after the callback returns, or the
  // clock would still hold a pending entry.
  tracker.setOnWindow([&](const auto&) { if (++calls == 3) tracker.stop(); });
  tracker.start();
  env.clock.advance(1.0);
  EXPECT_EQ(calls, 3);
  EXPECT_FALSE(tracker.running());
  EXPECT_EQ(env.clock.pendingCount(), 0u);
}

TEST(AppWindowTracker, CallbackMayDeleteTheTracker) {
  Env env;
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  auto* tracker = new AppWindowTracker(kId, false, env.services());
  int calls = 0;
  // The second call comes from a clock tick, so the tracker is destroyed while its own poll is
  // still on the stack. Once the callback returns, the poll may not touch any member, and the
  // destructor has to have removed the timer from the clock.
  tracker->setOnWindow([&](const auto&) { if (++calls == 2) delete tracker; });
  tracker->start();
  env.clock.advance(1.0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(env.clock.pendingCount(), 0u);
}

TEST(AppWindowTracker, ScreenIsAnnouncedOnlyWhenItChanges) {
  Env env;
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  AppWindowTracker tracker(kId, false, env.services());
  // Both spies are connected before start(), because the first reading already announces a screen.
  QSignalSpy before(&tracker, &AppWindowTracker::screenAboutToChange);
  QSignalSpy changed(&tracker, &AppWindowTracker::screenChanged);
  EXPECT_FALSE(tracker.screen());
  tracker.start();
  // The 30.0 matters: 10 / 30 in integers is 0 and the clock would not move.
  env.clock.advance(10 / 30.0);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(before.count(), 1);
  EXPECT_EQ(tracker.screen()->id, "one");

  // Moves to the second screen: one announcement across ten polls.
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {1600, 100, 800, 600})};
  env.clock.advance(10 / 30.0);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(before.count(), 2);
  EXPECT_EQ(tracker.screen()->id, "two");
  EXPECT_EQ(changed.last().at(0).value<desktop::Screen>().id, "two");

  // A centre on no screen, no screens at all, no window: the screen stays.
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {5000, 5000, 800, 600})};
  env.clock.advance(5 / 30.0);
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  // The window goes back to the first screen's area in the same step as the screens vanish, with
  // no tick in between. A poll between the two lines would see it on "one" and announce a third
  // change.
  env.windows.screenList.clear();
  env.clock.advance(5 / 30.0);
  env.windows.windowList.clear();
  env.clock.advance(5 / 30.0);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(tracker.screen()->id, "two");
}

TEST(AppWindowTracker, RealClockPollsThirtyTimesASecond) {
  TOVRIN_OFFSCREEN_APP();
  Env env;
  env.windows.windowList = {fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  AppWindowTracker tracker(kId, false,
                           AppWindowTracker::Services{env.windows, env.workspace, ui::systemClock()});
  int calls = 0;
  tracker.setOnWindow([&](const auto&) { ++calls; });
  tracker.start();
  tracker.start();
  // qWait runs the event loop while it waits, so timers can fire; a plain sleep would block them.
  QTest::qWait(200);
  tracker.stop();
  // One at once and about six more in 200 ms; a second timer would double it.
  EXPECT_GE(calls, 5);
  // About 1 + 6 = 7 calls are expected, and the bounds leave two either way for timer jitter. A
  // second timer would give about 13 and fail here.
  EXPECT_LE(calls, 9);
}


// On the real program list over a fake /proc, with the workspace's time fed by the tracker's
// virtual clock: one lookup per reading, handed on to processIdentifier() and ownsWindow(); a
// program that ends is gone at the next reading, one that starts is found within a second.
TEST(AppWindowTracker, LooksTheProgramUpOncePerReadingOnTheSystemList) {
  tovrin::test::TempDir dir;
  tovrin::test::FakeProc proc(dir.path() / "proc");
  const std::string program = (dir.path() / "E.app" / "Contents" / "MacOS" / "e").string();
  std::filesystem::create_directories(dir.path() / "E.app" / "Contents");
  std::ofstream(dir.path() / "E.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>" << kId << "</string></dict></plist>";
  // These 398 processes make a full scan expensive: one falling inside a measured reading would
  // push the count far above the two reads expected below.
  for (pid_t pid = 2; pid < 400; ++pid) proc.add(pid, pid, std::nullopt);  // unreadable
  proc.add(kTracked, 1000, program);
  Env env;
  // The workspace takes its time from the virtual clock too, so its full reads come due as the
  // test advances. On real time hardly any would pass between two ticks.
  desktop::SystemWorkspace workspace(env.windows, proc.root().string(), [&env] { return env.clock.now(); });
  env.windows.windowList = {fakeWindow(5, kOther, 0, {500, 400, 300, 300}),
                            fakeWindow(1, kTracked, 0, {100, 100, 800, 600})};
  AppWindowTracker tracker(kId, false, {env.windows, workspace, env.clock});
  std::vector<std::optional<AppWindowTracker::Window>> seen;
  tracker.setOnWindow([&](const auto& w) { seen.push_back(w); });
  tracker.start();
  ASSERT_TRUE(seen.back());
  // Half a tick of offset puts exactly one poll in the middle of each later 1/30 s step, where
  // rounding cannot push it into the next one.
  env.clock.advance(0.5 / 30);  // off the poll rhythm, between two full reads

  auto reads = [&] {
    auto r = workspace.reads();
    return r.statReads + r.exeReads + r.ownerReads;
  };
  auto before = reads();
  env.clock.advance(1.0 / 30);  // one reading
  EXPECT_EQ(reads() - before, 2u) << "the tracked pid's stat and executable, once";
  before = reads();
  EXPECT_EQ(tracker.processIdentifier(), kTracked);
  EXPECT_TRUE(tracker.ownsWindow({200, 200}));
  EXPECT_FALSE(tracker.ownsWindow({600, 500}));
  EXPECT_EQ(reads(), before) << "handed on from the reading";

  // Ends: none at the next reading.
  proc.remove(kTracked);
  env.clock.advance(1.0 / 30);
  EXPECT_FALSE(seen.back());
  EXPECT_EQ(tracker.processIdentifier(), std::nullopt);
  // The window with the old pid is still in the list, so this answer comes from the program lookup
  // alone.
  EXPECT_FALSE(tracker.ownsWindow({200, 200}));

  // Starts again under another pid: found within a second of readings.
  proc.add(kTracked + 1, 2000, program);
  env.windows.windowList = {fakeWindow(1, kTracked + 1, 0, {100, 100, 800, 600})};
  // The two-second limit ends the loop if the program is never found. The 1e-6 below absorbs the
  // rounding from adding up thirtieths.
  const double started = env.clock.now();
  while (!seen.back() && env.clock.now() - started < 2) env.clock.advance(1.0 / 30);
  EXPECT_TRUE(seen.back());
  EXPECT_LE(env.clock.now() - started, 1.0 + 1e-6);
  tracker.stop();
  // Stopped: asked afresh.
  proc.remove(kTracked + 1);
  // A stopped tracker has no current reading to hand on. Were the last one reused, this would
  // still give 501.
  EXPECT_EQ(tracker.processIdentifier(), std::nullopt);
}

}  // namespace
}  // namespace tovrin::glow
