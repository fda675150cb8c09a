// The drop decision, the fly-home and the look of the heart well, offscreen on the virtual
// clock over a fake desktop.
#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>

#include "HeartDragSource.h"
#include "HeartWell.h"
#include "Theme.h"
#include "handoffTestSupport.h"

namespace tovrin::handoff {
namespace {

using test::FakeDesktop;

struct WellFixture {
  bool app = (tovrin::test::qtApp(), true);  // before any widget
  FakeDesktop d;
  ClaudeHandoff handoff{std::nullopt, d.services()};
  int handedOver = 0;
  HeartWell well{QString("/tmp/tovrin.zip"), false, QSizeF(150, 136), handoff.claudeWindow(),
                 [this] { ++handedOver; }, d.workspace, d.clock};
};

// Where the drag ended and whether a target took it -> hand-over, activation, fly home.
TEST(HeartWell, DropDecision) {
  struct Case {
    const char* what;
    bool claudeRuns;
    bool ourWindowOnTop;  // one of our windows above Claude's at the point
    bool otherOnTop;      // another program's window above Claude's at the point
    QPointF point;
    bool accepted;
    int handedOver;
    bool activated;
  };
  const QPointF onClaude(750, 410), offClaude(100, 700);
  const std::vector<Case> cases = {
      {"taken by Claude", true, false, false, onClaude, true, 1, true},
      {"refused by Claude", true, false, false, onClaude, false, 0, true},
      {"taken elsewhere", true, false, false, offClaude, true, 0, false},
      {"taken by a program above Claude", true, false, true, onClaude, true, 0, false},
      {"over our own window above Claude", true, true, false, onClaude, true, 1, true},
      {"Claude not running", false, false, false, onClaude, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WellFixture f;
    if (c.claudeRuns) f.d.run();
    if (c.ourWindowOnTop) f.d.windows.windowList.push_back(desktop::fakeWindow(5, getpid(), 0, {700, 380, 200, 200}));
    if (c.otherOnTop) f.d.windows.windowList.push_back(desktop::fakeWindow(6, test::kOtherPid, 0, {700, 380, 200, 200}));
    f.d.showWindow();
    QSignalSpy spy(&f.well, &HeartWell::putDownHandled);
    f.well.pickUp();
    f.well.putDown(c.point, QSizeF(300, 200), c.accepted);
    EXPECT_EQ(f.handedOver, c.handedOver);
    EXPECT_EQ(f.d.workspace.activated, c.activated ? std::vector<pid_t>{test::kClaudePid} : std::vector<pid_t>{});
    EXPECT_FALSE(f.well.draggingHeart());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(f.well.dropped());  // only the host sets it
    if (c.handedOver) {
      EXPECT_EQ(f.well.homeOffset(), QSizeF());
    } else {
      // Shown at the release point first, then springing home on the next turn.
      EXPECT_EQ(f.well.homeOffset(), QSizeF(300, 200));
      f.d.clock.advance(0);
      f.d.clock.advance(0.05);
      EXPECT_GT(f.well.homeOffset().width(), 0);
      EXPECT_LT(f.well.homeOffset().width(), 300);
      f.d.clock.advance(3);
      EXPECT_EQ(f.well.homeOffset(), QSizeF());
    }
  }
}

TEST(HeartWell, LookFollowsHoverPressAndDropped) {
  WellFixture f;
  EXPECT_EQ(f.well.caption(), "Drag into Claude");
  EXPECT_EQ(f.well.edgeColor(), Theme::withOpacity(Theme::lavender, 0.85));
  f.well.setHovering(true);
  EXPECT_EQ(f.well.edgeColor(), Theme::withOpacity(Qt::white, 0.9));
  f.d.clock.advance(0.18);
  EXPECT_NEAR(f.well.heartScale(), 1.06, 1e-9);
  f.well.setPressed(true);
  f.d.clock.advance(2);
  EXPECT_NEAR(f.well.heartScale(), 0.9, 1e-3);
  f.well.setPressed(false);
  f.well.setHovering(false);
  f.d.clock.advance(2);
  // Dashes creep: −13 over 1.4 s, repeating.
  const double before = f.well.dashPhase();
  f.d.clock.advance(0.7);
  EXPECT_NEAR(std::fmod(f.well.dashPhase() - before - 13, 13), -6.5, 1e-6);
  f.well.setDropped(true);
  EXPECT_EQ(f.well.caption(), "Added to Claude");
  EXPECT_EQ(f.well.edgeColor(), Theme::withOpacity(Theme::lavender, 0.4));
  f.d.clock.advance(0.3);
  EXPECT_NEAR(f.well.dashPhase(), 0, 1e-9);
  f.well.setHovering(true);
  EXPECT_EQ(f.well.edgeColor(), Theme::withOpacity(Theme::lavender, 0.85));
}

TEST(HeartWell, WithoutAFileNothingCanBeDragged) {
  TOVRIN_OFFSCREEN_APP();
  FakeDesktop d;
  ClaudeHandoff h(std::nullopt, d.services());
  HeartWell well(std::nullopt, true, QSizeF(150, 136), h.claudeWindow(), [] {}, d.workspace, d.clock);
  EXPECT_EQ(well.dragSource(), nullptr);
  EXPECT_EQ(well.caption(), "Added to Claude");
  EXPECT_EQ(well.dashPhase(), 0);
  well.setFile(QString("/x.zip"));
  ASSERT_NE(well.dragSource(), nullptr);
  EXPECT_EQ(well.dragSource()->settings().heartCenter, well.heartCenter());
  EXPECT_EQ(well.accessibleName(), "Tovrin plugin for Claude Desktop");
}

TEST(HeartDragSource, TheImageStartsCentredOnTheHeartWhereverThePress) {
  const QPointF heart(75, 54);
  const QRectF r = HeartDragSource::dragImageRect(heart, QSizeF(120, 120));
  EXPECT_EQ(r, QRectF(15, -6, 120, 120));
  EXPECT_EQ(r.center(), heart);
  // A press at (20, 120) holds the image by (5, 126): the image stays on the heart.
  const QPointF press(20, 120);
  EXPECT_EQ(press - r.topLeft(), QPointF(5, 126));
}

// The well in its three faces, for a look.
TEST(HeartWell, RendersItsStates) {
  WellFixture f;
  auto shot = [&](const char* name) {
    QImage im(150, 136, QImage::Format_ARGB32_Premultiplied);
    im.fill(Theme::backgroundBottom);
    f.well.render(&im, QPoint(), QRegion(), QWidget::DrawChildren);
    im.save(QString(TOVRIN_PNG_DIR) + "/well-" + name + ".png");
    return im;
  };
  const QImage resting = shot("resting");
  // The heart's centre is orchid; a corner outside the rounded rect is the background.
  const QPoint c = f.well.heartCenter().toPoint();
  EXPECT_GT(qRed(resting.pixel(c)), 200);
  EXPECT_GT(qBlue(resting.pixel(c)), 200);
  EXPECT_EQ(resting.pixel(1, 1), QColor(Theme::backgroundBottom).rgb());
  f.well.setHovering(true);
  f.d.clock.advance(0.3);
  const QImage hovered = shot("hovered");
  EXPECT_GT(qBlue(hovered.pixel(20, 68)), qBlue(resting.pixel(20, 68)));  // accent tint on the floor
  f.well.setHovering(false);
  f.well.setDropped(true);
  f.d.clock.advance(1);
  const QImage dropped = shot("dropped");
  // The check badge's lavender at the heart's lower right.
  const QColor badge = dropped.pixelColor(c + QPoint(30 - 11 + 6 - 6, 27 - 11 + 4 - 6));
  EXPECT_GT(badge.blue(), 200);
}

}  // namespace
}  // namespace tovrin::handoff
