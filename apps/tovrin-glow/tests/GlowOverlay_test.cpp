// The overlay's state machine with a window that records every call, on a virtual clock.
#include "GlowOverlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qtTestSupport.h"
#include "ui/Clock.h"

using namespace tovrin;
using namespace tovrin::glow;

namespace {

// Counts the calls that place, draw or stack the window. setAlpha() and setReduceMotion() have no
// counter, so total() == 0 says nothing about the fade.
struct Calls {
  int setLevel = 0, setFrame = 0, render = 0, orderFront = 0, orderOut = 0, stackAbove = 0;
  int total() const { return setLevel + setFrame + render + orderFront + orderOut + stackAbove; }
};

// Keeps the last value given to each setter, so a test can read back the state the overlay left
// behind. The counters live outside, in a Calls that must outlive this window because it is held
// by reference.
class FakeGlowWindow final : public GlowWindow {
 public:
  explicit FakeGlowWindow(Calls& calls) : calls_(calls) {}
  std::int64_t level() const override { return level_; }
  void setLevel(std::int64_t level) override { level_ = level; ++calls_.setLevel; }
  QRectF frame() const override { return frame_; }
  void setFrame(const QRectF& frame) override { frame_ = frame; ++calls_.setFrame; }
  void render(bool finishing, double depth, const std::vector<QRectF>& cutouts) override {
    finishing_ = finishing;
    depth_ = depth;
    cutouts_ = cutouts;
    ++calls_.render;
  }
  void setAlpha(double alpha) override { alpha_ = alpha; }
  double alpha() const override { return alpha_; }
  bool visible() const override { return visible_; }
  // The alpha is captured at this moment because the fade may change it later; alphaAtFront_ stays
  // -1 until the window has been ordered front once.
  void orderFront() override { visible_ = true; ++calls_.orderFront; alphaAtFront_ = alpha_; }
  void orderOut() override { visible_ = false; ++calls_.orderOut; }
  void stackAbove(std::uint32_t frameWindow, std::int64_t) override { stackedAbove_ = frameWindow; ++calls_.stackAbove; }
  void setReduceMotion(bool) override {}

  Calls& calls_;
  std::int64_t level_ = 1;
  QRectF frame_;
  bool finishing_ = false;
  double depth_ = 1, alpha_ = 0, alphaAtFront_ = -1;
  std::vector<QRectF> cutouts_;
  bool visible_ = false;
  std::uint32_t stackedAbove_ = 0;
};

// The overlay owns the fake window and `window` only points at it, so that pointer dangles once
// the overlay is reset. The overlay is declared last and therefore destroyed first, while the
// clock and counters it refers to still exist.
struct Rig {
  ui::VirtualClock clock;
  Calls calls;
  FakeGlowWindow* window = nullptr;
  std::unique_ptr<GlowOverlay> overlay;
  explicit Rig(bool lavender = false) {
    auto w = std::make_unique<FakeGlowWindow>(calls);
    window = w.get();
    overlay = std::make_unique<GlowOverlay>(lavender, std::move(w), clock);
    // Zeroed in place after construction, so the tests count only what they trigger themselves.
    // The fake's reference stays valid.
    calls = {};
  }
};

// The frame and the covering rectangles share one coordinate system. The window number and
// frameWindow differ, so a stacking check shows which of the two was used.
AppWindowTracker::Window editorWindow(std::int64_t layer = 0, std::vector<QRectF> covered = {}) {
  AppWindowTracker::Window w;
  w.number = 0x400007;
  w.layer = layer;
  w.frame = QRectF(100, 200, 800, 600);
  w.coveredBy = std::move(covered);
  w.frameWindow = 0x200031;
  return w;
}

}  // namespace

TEST(GlowOverlay, StartsHiddenAtAlphaZeroInItsLook) {
  TOVRIN_OFFSCREEN_APP();
  Rig orchid(false), lavender(true);
  EXPECT_FALSE(orchid.overlay->wanted());
  EXPECT_EQ(orchid.window->alpha(), 0);
  EXPECT_FALSE(orchid.window->visible());
  EXPECT_FALSE(orchid.window->finishing_);
  EXPECT_TRUE(lavender.window->finishing_);
  EXPECT_EQ(orchid.window->level(), 1);
}

TEST(GlowOverlay, ShowFadesInOnceAndFollowPlacesTheWindow) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  r.overlay->follow(editorWindow());
  EXPECT_EQ(r.calls.total(), 0) << "follow before show does nothing";

  r.overlay->show();
  r.clock.advance(0.2);
  const double halfway = r.window->alpha();
  EXPECT_GT(halfway, 0.2);
  EXPECT_LT(halfway, 0.8);
  // By the last check 0.45 s have passed since the first show() but only 0.25 s since this one.
  r.overlay->show();  // does not restart the fade
  r.clock.advance(0.1);
  EXPECT_GT(r.window->alpha(), halfway);
  r.clock.advance(0.15);
  EXPECT_EQ(r.window->alpha(), 1);

  r.overlay->follow(editorWindow());
  EXPECT_EQ(r.window->level(), 1);
  EXPECT_EQ(r.window->frame(), QRectF(100, 200, 800, 600));
  EXPECT_TRUE(r.window->visible());
  EXPECT_EQ(r.window->stackedAbove_, 0x200031u);
  EXPECT_EQ(r.window->depth_, 1);
}

TEST(GlowOverlay, TouchesLevelFrameAndDrawingOnlyOnChange) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  r.overlay->show();
  const auto w = editorWindow(0, {QRectF(700, 100, 300, 300)});
  // Thirty identical polls must cost one placement and one drawing. Restacking can't be skipped
  // the same way, since a window manager may raise the editor without changing anything compared
  // here.
  for (int i = 0; i < 30; ++i) r.overlay->follow(w);
  EXPECT_EQ(r.calls.setLevel, 0) << "level 1 is already the overlay's level";
  EXPECT_EQ(r.calls.setFrame, 1);
  EXPECT_EQ(r.calls.render, 1);
  EXPECT_EQ(r.calls.orderFront, 1);
  EXPECT_EQ(r.calls.stackAbove, 30) << "restacked on every poll";
  // The cut-out in view coordinates.
  ASSERT_EQ(r.window->cutouts_.size(), 1u);
  // 700 - 100 = 600 and 100 - 200 = -100: the frame's origin is subtracted, and the result is not
  // clipped to the 800 x 600 view.
  EXPECT_EQ(r.window->cutouts_[0], QRectF(600, -100, 300, 300));

  // Only the covering window moved: drawn again, frame untouched.
  r.overlay->follow(editorWindow(0, {QRectF(650, 100, 300, 300)}));
  // The cut-out's left edge went from 600 to 550 in view coordinates, which makes the drawing out
  // of date.
  EXPECT_EQ(r.calls.render, 2);
  EXPECT_EQ(r.calls.setFrame, 1);
  // Only the tracked window moved: frame set, nothing drawn.
  auto moved = editorWindow(0, {QRectF(650, 100, 300, 300)});
  moved.frame.translate(5, 0);
  // The cover moves along with the frame, so the cut-out stays at 655 - 105 = 550. Moving the
  // frame alone would shift it to 545 and force another drawing.
  moved.coveredBy[0].translate(5, 0);
  r.overlay->follow(moved);
  EXPECT_EQ(r.calls.setFrame, 2);
  EXPECT_EQ(r.calls.render, 2);
}

TEST(GlowOverlay, ModalPanelLevelGivesHalfDepthOneLevelAbove) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  r.overlay->show();
  r.overlay->follow(editorWindow(desktop::modalPanelLayer()));
  EXPECT_EQ(r.window->level(), 9);
  EXPECT_EQ(r.window->depth_, 0.5);
  EXPECT_EQ(r.calls.render, 1);
  // Going back to a normal window changes the depth from 0.5 to 1, so it is drawn again although
  // frame and cut-outs are the same.
  r.overlay->follow(editorWindow(0));
  EXPECT_EQ(r.window->level(), 1);
  EXPECT_EQ(r.window->depth_, 1);
  EXPECT_EQ(r.calls.render, 2);
  r.overlay->follow(editorWindow(3));  // a floating window: one level above, full depth
  EXPECT_EQ(r.window->level(), 4);
  EXPECT_EQ(r.window->depth_, 1);
}

TEST(GlowOverlay, FollowWithNoWindowOrdersOutAndTheNextWindowBringsItBack) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  r.overlay->show();
  r.clock.advance(0.1);
  r.overlay->follow(editorWindow());
  // Losing the window only orders the glow out. It remains wanted, so the next follow() with a
  // window brings it back without another show().
  r.overlay->follow(std::nullopt);
  EXPECT_FALSE(r.window->visible());
  EXPECT_TRUE(r.overlay->wanted());
  r.clock.advance(0.1);
  // Read after the second advance, so the value compared is the one at the moment of return, not
  // the one when the window went out.
  const double alpha = r.window->alpha();
  r.overlay->follow(editorWindow());
  EXPECT_TRUE(r.window->visible());
  EXPECT_EQ(r.window->alphaAtFront_, alpha) << "back at its current alpha";
  EXPECT_EQ(r.calls.orderFront, 2);
}

TEST(GlowOverlay, HideRunsItsActionExactlyOnce) {
  TOVRIN_OFFSCREEN_APP();
  {  // Not wanted: at once, without a fade.
    Rig r;
    int called = 0;
    r.overlay->hide([&] { ++called; });
    EXPECT_EQ(called, 1);
    // Nothing may be left on the clock, or a late callback could run the action again.
    EXPECT_EQ(r.clock.pendingCount(), 0u);
    r.overlay->hide();  // no action given is fine
  }
  {  // Wanted: after the 0.3 s fade, ordered out.
    Rig r;
    int called = 0;
    r.overlay->show();
    r.clock.advance(0.5);
    r.overlay->follow(editorWindow());
    r.overlay->hide([&] { ++called; });
    // 0.29 s is just short of the fade's 0.3 s and the next step reaches 0.31 s, which pins the
    // end between them.
    r.clock.advance(0.29);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(r.window->visible());
    r.clock.advance(0.02);
    EXPECT_EQ(called, 1);
    EXPECT_FALSE(r.window->visible());
    EXPECT_EQ(r.window->alpha(), 0);
    // Long after the fade, to catch an action that stays registered and runs again.
    r.clock.advance(5);
    EXPECT_EQ(called, 1);
    r.overlay->follow(editorWindow());
    EXPECT_FALSE(r.window->visible()) << "follow does nothing while unwanted";
  }
  {  // Twice during one fade: each action once; the second at once.
    Rig r;
    int first = 0, second = 0;
    r.overlay->show();
    r.overlay->follow(editorWindow());
    r.overlay->hide([&] { ++first; });
    r.clock.advance(0.1);
    // The glow is already on its way out, so this action doesn't wait for the running fade, and it
    // neither replaces nor triggers the first one.
    r.overlay->hide([&] { ++second; });
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);
    r.clock.advance(1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
  }
  {  // show() again within the fade: still shown, action still runs once.
    Rig r;
    int called = 0;
    r.overlay->show();
    r.clock.advance(0.5);
    r.overlay->follow(editorWindow());
    r.overlay->hide([&] { ++called; });
    r.clock.advance(0.1);
    // The end of the hide must no longer order the window out, yet its action still has to run
    // because a caller may be waiting for it. The alpha climbs back to 1.
    r.overlay->show();
    r.clock.advance(1);
    EXPECT_EQ(called, 1);
    EXPECT_EQ(r.calls.orderOut, 0);
    EXPECT_TRUE(r.window->visible());
    EXPECT_EQ(r.window->alpha(), 1);
  }
  {  // The overlay goes away during the fade: the action still runs.
    Rig r;
    int called = 0;
    r.overlay->show();
    r.overlay->hide([&] { ++called; });
    // Destroys the fake window too, so only `called` may be checked from here on. The check comes
    // after the clock has moved, so it accepts the action running either during destruction or
    // later.
    r.overlay.reset();
    r.clock.advance(1);
    EXPECT_EQ(called, 1);
  }
}

TEST(GlowOverlay, FinishTurnsLavenderForGood) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  // Called before show(): the new colour is drawn at once, even while the window is hidden.
  r.overlay->finish();
  EXPECT_TRUE(r.window->finishing_);
  EXPECT_EQ(r.calls.render, 1);
  r.overlay->show();
  // Layer 8 also changes the depth and so draws again, which must keep the finishing colour.
  r.overlay->follow(editorWindow(8));
  EXPECT_TRUE(r.window->finishing_);
  EXPECT_TRUE(r.overlay->finishing());
}
