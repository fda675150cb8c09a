// The glow command's deadlines and tracker on a virtual clock with fake windows and programs.
#include <gtest/gtest.h>

#include "PremiereGlow.h"
#include "fakeDesktop.h"

namespace tovrin::input {
namespace {

const std::string kApp = "/Applications/Adobe Premiere Pro 2025.app";
const std::string kOther = "/Applications/Adobe Premiere Pro 2026.app";

// Draws nothing and counts the calls, so a test can tell a glow that stayed on from one that was
// shown again. An empty last means either that follow was not called yet or that it was told there
// is no window.
class RecordingSurface final : public GlowSurface {
 public:
  int shows = 0, hides = 0;
  bool visible = false;
  std::optional<glow::AppWindowTracker::Window> last;
  int follows = 0;
  void show() override { ++shows; visible = true; }
  void hide() override { ++hides; visible = false; }
  void follow(const std::optional<glow::AppWindowTracker::Window>& w) override {
    ++follows;
    last = w;
  }
};

// Tests change the clock, the programs and the windows after construction and expect the glow to
// notice. These members are declared before glow, so they are destroyed after it.
struct Fixture {
  ui::VirtualClock clock;
  desktop::FakeWorkspace workspace;
  desktop::FakeWindowSystem windows;
  RecordingSurface* surface = nullptr;
  std::unique_ptr<PremiereGlow> glow;
  Fixture() {
    // Two programs with different paths and identifiers, but only process 500 gets a window below.
    // A glow for kOther therefore has nothing to follow.
    workspace.programs = {{500, kApp + "/Contents/MacOS/P", kApp, "com.adobe.PremierePro.25"},
                          {600, kOther + "/Contents/MacOS/P", kOther, "com.adobe.PremierePro.26"}};
    desktop::WindowInfo w;
    w.number = 77;
    w.pid = 500;
    w.layer = desktop::kNormalLayer;
    w.frame = desktop::Rect{100, 100, 800, 600};
    windows.windowList = {w};
    auto s = std::make_unique<RecordingSurface>();
    // Taken before the move hands ownership to the glow; the pointer is good only while the glow
    // keeps the surface.
    surface = s.get();
    glow = std::make_unique<PremiereGlow>(PremiereGlow::Services{clock, workspace, windows, std::move(s)});
  }
  PremiereGlowResult request(const std::string& app, double seconds) {
    // Runs the command with the glow as its callback, so the result covers the checks of both.
    return PremiereGlowCommand::show({app, seconds}, [this](const std::string& a, double s) { return glow->show(a, s); });
  }
};

TEST(PremiereGlow, SecondsMustBeAboveZeroAndAtMostSixty) {
  Fixture f;
  // NaN needs its own case: every ordered comparison with it is false, so a test for values out of
  // range would let it through.
  for (double s : {0.0, -1.0, 60.5, 1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
    PremiereGlowResult r = f.request(kApp, s);
    EXPECT_FALSE(r.shown) << s;
    EXPECT_EQ(r.error, "Glow seconds must be above 0 and at most 60") << s;
  }
  EXPECT_EQ(f.surface->shows, 0);
  EXPECT_TRUE(f.request(kApp, 60).shown);
  EXPECT_TRUE(f.request(kApp, 0.001).shown);
}

TEST(PremiereGlow, FollowsTheWindowUntilTheLatestDeadline) {
  Fixture f;
  EXPECT_TRUE(f.request(kApp, 10).shown);
  EXPECT_EQ(f.surface->shows, 1);
  // The clock has not moved yet, so the first window was reported during the request itself.
  ASSERT_TRUE(f.surface->last);
  EXPECT_EQ(f.surface->last->number, 77);
  f.clock.advance(2);
  EXPECT_TRUE(f.request(kApp, 3).shown);    // ends at 5 < 10: the deadline stays
  EXPECT_EQ(f.surface->shows, 1);
  // Now t = 9.9, just before the deadline of 10; the next step goes to 10.1.
  f.clock.advance(7.9);
  EXPECT_TRUE(f.surface->visible);
  f.clock.advance(0.2);
  EXPECT_FALSE(f.surface->visible);
  EXPECT_FALSE(f.glow->tracker()->running());
  // After the fade a new request glows from now.
  f.clock.advance(5);
  // Asked at t = 15.1, so it ends at 18.1: still visible at 18.0, gone at 18.2.
  EXPECT_TRUE(f.request(kApp, 3).shown);
  EXPECT_TRUE(f.surface->visible);
  f.clock.advance(2.9);
  EXPECT_TRUE(f.surface->visible);
  f.clock.advance(0.2);
  EXPECT_FALSE(f.surface->visible);
}

TEST(PremiereGlow, ALaterRequestExtendsTheGlow) {
  Fixture f;
  f.request(kApp, 10);
  f.clock.advance(2);
  // Asked at t = 2, so the end moves from 10 to 22.
  f.request(kApp, 20);
  f.clock.advance(19.9);   // t = 21.9
  EXPECT_TRUE(f.surface->visible);
  f.clock.advance(0.2);
  EXPECT_FALSE(f.surface->visible);
  // One hide in all: the first deadline, at 10, passed without a flicker.
  EXPECT_EQ(f.surface->hides, 1);
}

TEST(PremiereGlow, FailedRequestsChangeNothing) {
  Fixture f;
  f.request(kApp, 10);
  // Compared by address later, to show that a refused request does not replace the tracker.
  const glow::AppWindowTracker* tracker = f.glow->tracker();
  double until = f.glow->until();
  PremiereGlowResult r = f.request("/Applications/./Nowhere.app", 30);
  EXPECT_FALSE(r.shown);
  EXPECT_EQ(r.error, "Expected one Premiere process at /Applications/./Nowhere.app");   // as given
  // Two at one path: also refused.
  f.workspace.programs.push_back({501, kApp + "/Contents/MacOS/P", kApp, "com.adobe.PremierePro.25"});
  EXPECT_FALSE(f.request(kApp, 30).shown);
  EXPECT_EQ(f.glow->until(), until);
  EXPECT_EQ(f.glow->tracker(), tracker);
  EXPECT_TRUE(f.glow->tracker()->running());
  // Either refused request would have kept the glow on until 30; it still ends at 10.
  f.clock.advance(10.1);
  EXPECT_FALSE(f.surface->visible);
}

TEST(PremiereGlow, AnotherBundleIdentifierSwitchesTheTrackerAndKeepsTheLaterDeadline) {
  Fixture f;
  f.request(kApp, 20);
  const glow::AppWindowTracker* first = f.glow->tracker();
  f.clock.advance(1);
  // This one alone would end at t = 6. The glow changes program but keeps the end at 20, as the
  // steps to 19.9 and 20.1 show.
  EXPECT_TRUE(f.request(kOther, 5).shown);
  EXPECT_NE(f.glow->tracker(), first);
  EXPECT_EQ(f.glow->tracker()->bundleIdentifier(), "com.adobe.PremierePro.26");
  // Premiere 26 has no window: the glow is told there is none.
  f.clock.advance(0.1);
  EXPECT_FALSE(f.surface->last);
  f.clock.advance(18.8);   // t = 19.9
  EXPECT_TRUE(f.surface->visible);
  f.clock.advance(0.2);
  EXPECT_FALSE(f.surface->visible);
}

TEST(PremiereGlow, WindowGoingAndComingBackIsFollowed) {
  Fixture f;
  f.request(kApp, 10);
  auto saved = f.windows.windowList;
  // The window vanishes while its program still runs: the glow stays on and is told there is no
  // window, then picks it up again within 0.1 s.
  f.windows.windowList.clear();
  f.clock.advance(0.1);
  EXPECT_FALSE(f.surface->last);
  f.windows.windowList = saved;
  f.clock.advance(0.1);
  ASSERT_TRUE(f.surface->last);
  EXPECT_EQ(f.surface->last->frame, QRectF(100, 100, 800, 600));
}

}  // namespace
}  // namespace tovrin::input
