// The companion host: layouts, the flag its body reads, the transition and how it has the
// window fitted, offscreen on a virtual clock with a fake window; pictures of both layouts.
#include "CompanionHost.h"

#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompanionLayoutKey.h"
#include "CompanionTitleBar.h"
#include "PromptHeader.h"
#include "Theme.h"
#include "qtTestSupport.h"
#include "ui/Clock.h"

namespace tovrin::companion {
namespace {

// Two screens side by side; each has a 25 px bar at the top.
const desktop::Screen kLeft{"L", {0, 0, 1440, 900}, {0, 25, 1440, 875}};
const desktop::Screen kRight{"R", {1440, 0, 1920, 1080}, {1440, 25, 1920, 1055}};
constexpr double kTitleBar = 28;

// A window that records the frames the fitter gives it.
struct FakeWindow : WindowFitter::Host {
  struct Call {
    std::string what;
    QRectF frame;
    double duration_s = 0;
  };
  QRectF current{500, 300, 560, 400};
  std::vector<Call> calls;
  bool exists() const override { return true; }
  QRectF frame() const override { return current; }
  double titleBarHeight() const override { return kTitleBar; }
  double sideBorders() const override { return 2; }
  void makeFixed() override {}
  void setFrame(const QRectF& f) override {
    calls.push_back({"set", f, 0});
    current = f;
  }
  void animateFrame(const QRectF& t, double d) override {
    calls.push_back({"animate", t, d});
    current = t;
  }
};

// A body that knows which layout its host asks for.
class Body : public QWidget {
 public:
  explicit Body(int height) { setFixedHeight(height); }
};

struct Rig {
  ui::VirtualClock clock;
  FakeWindow* window = nullptr;
  std::optional<desktop::Screen> dockScreen = kRight;
  std::unique_ptr<CompanionHost> host;
  QWidget* header = new Body(40);
  Body* body = new Body(200);

  Rig() {
    auto w = std::make_unique<FakeWindow>();
    window = w.get();
    host = std::make_unique<CompanionHost>(clock, std::move(w), [] { return std::vector{kLeft, kRight}; });
    host->setHeader(header);
    host->setBody(body);
    host->setDock({[this] { return dockScreen; }, CompanionCorner::topLeft, "Finish somewhere"});
    host->resize(560, 400);
    host->show();
    clock.advance(0.05);
  }
  double opacity() const {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(host->content()->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
  }
};

TEST(CompanionHost, FullLayoutIsTheColumnAtItsWidthWithPadding) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  EXPECT_FALSE(r.host->compact());
  EXPECT_EQ(r.host->layoutWidth(), 560);
  EXPECT_EQ(r.host->padding(), QMargins(36, 12, 36, 30));
  EXPECT_EQ(r.host->contentHeight(), 12 + 40 + 22 + 200 + 30);
  EXPECT_TRUE(r.header->isVisible());
  EXPECT_FALSE(r.host->titleBar()->isVisible());
  EXPECT_FALSE(companionLayout(r.body));
  EXPECT_EQ(r.body->width(), 560 - 72);
  // First fit: the frame set at once, centred on the window's screen (the content 560 wide, the
  // frame that plus the borders).
  ASSERT_EQ(r.window->calls.size(), 2u);
  EXPECT_EQ(r.window->calls.back().what, "set");
  EXPECT_EQ(r.window->calls.back().frame.size(), QSizeF(562, 304 + kTitleBar));
  EXPECT_NEAR(r.window->calls.back().frame.center().x(), 720, 0.5);

  // A wider full layout (as the installer's last screen wants) refits around the centre.
  r.host->setFullWidth(720);
  r.clock.advance(0.05);
  EXPECT_EQ(r.window->calls.back().what, "animate");
  EXPECT_EQ(r.window->calls.back().frame.width(), 722);
  EXPECT_DOUBLE_EQ(r.window->calls.back().duration_s, WindowFitter::kResize_s);
}

TEST(CompanionHost, EntersTheCompanionThroughTheTransitionOnce) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  QSignalSpy compactChanged(r.host.get(), &CompanionHost::compactChanged);
  r.host->enterCompanion();
  r.clock.advance(0.07);
  EXPECT_GT(r.opacity(), 0.0);
  EXPECT_LT(r.opacity(), 1.0);
  EXPECT_FALSE(r.host->compact());
  r.host->enterCompanion();  // already on its way: nothing more
  r.clock.advance(0.07);

  // The switch at 0.14 s: invisible, compact, the flag on for the body, the title bar over it.
  EXPECT_EQ(r.opacity(), 0.0);
  EXPECT_TRUE(r.host->compact());
  EXPECT_EQ(compactChanged.count(), 1);
  EXPECT_TRUE(companionLayout(r.body));
  EXPECT_FALSE(r.header->isVisible());
  EXPECT_TRUE(r.host->titleBar()->isVisible());
  EXPECT_EQ(r.host->titleBar()->title(), "Finish somewhere");
  EXPECT_EQ(r.host->padding(), QMargins(22, 32 + 22, 22, 22));
  EXPECT_EQ(r.host->layoutWidth(), 320);
  EXPECT_EQ(r.host->contentHeight(), 54 + 200 + 22);

  // Docked 20 px inside the top-left corner of the dock screen's visible area, moving 0.5 s.
  r.clock.advance(0.05);
  ASSERT_EQ(r.window->calls.back().what, "animate");
  EXPECT_EQ(r.window->calls.back().frame, QRectF(1440 + 20, 25 + 20, 322, 276 + kTitleBar));
  EXPECT_DOUBLE_EQ(r.window->calls.back().duration_s, WindowFitter::kDockMove_s);

  // Back in at 0.87 s, with no effect left around the content.
  r.clock.advance(0.87 - 0.19 - 0.01);
  EXPECT_GT(r.opacity(), 0.0);
  EXPECT_LT(r.opacity(), 1.0);
  r.clock.advance(0.02);
  EXPECT_EQ(r.host->content()->graphicsEffect(), nullptr);
  EXPECT_EQ(r.host->titleBar()->graphicsEffect(), nullptr);
  r.host->enterCompanion();  // compact already: nothing
  r.clock.advance(1);
  EXPECT_EQ(compactChanged.count(), 1);
  EXPECT_EQ(r.clock.pendingCount(), 0u);
}

TEST(CompanionHost, RefitFollowsTheDockScreenAndLeavingCentresAgain) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  r.host->setCompact(true);
  r.clock.advance(0.05);
  EXPECT_EQ(r.window->calls.back().frame.topLeft(), QPointF(1460, 45));
  // The tracked program's window went to the other screen.
  r.dockScreen = kLeft;
  r.host->refit();
  r.clock.advance(0.05);
  EXPECT_EQ(r.window->calls.back().frame.topLeft(), QPointF(20, 45));
  // Not known (yet): the window's own screen.
  r.dockScreen.reset();
  r.host->refit();
  r.clock.advance(0.05);
  EXPECT_EQ(r.window->calls.back().frame.topLeft(), QPointF(20, 45));

  bool switched = false;
  r.host->leaveCompanion([&] { switched = r.host->compact(); });
  r.clock.advance(0.14);
  EXPECT_TRUE(switched) << "runs at the switch, before the layout goes back";
  EXPECT_FALSE(r.host->compact());
  EXPECT_FALSE(companionLayout(r.body));
  EXPECT_TRUE(r.header->isVisible());
  EXPECT_FALSE(r.host->titleBar()->isVisible());
  r.clock.advance(0.05);
  // Centred in the visible area of its screen, 0.5 s.
  const QRectF f = r.window->calls.back().frame;
  EXPECT_EQ(f.width(), 562);
  EXPECT_NEAR(f.center().x(), 720, 0.5);
  EXPECT_NEAR(f.center().y(), 25 + 875 / 2.0, 0.5);
  EXPECT_DOUBLE_EQ(r.window->calls.back().duration_s, WindowFitter::kDockMove_s);
}

TEST(CompanionHost, WrappedTextIsMeasuredAtTheLayoutWidth) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  auto* label = new QLabel(QString("A line of words that wraps. ").repeated(12));
  label->setWordWrap(true);
  label->setFont(Theme::font(12, QFont::Normal));
  r.host->setBody(label);
  r.clock.advance(0.05);
  const double full = r.host->contentHeight();
  EXPECT_EQ(full, 12 + 40 + 22 + label->heightForWidth(560 - 72) + 30);
  r.host->setCompact(true);
  EXPECT_EQ(r.host->contentHeight(), 54 + label->heightForWidth(320 - 44) + 22);
  EXPECT_GT(r.host->contentHeight() - 54 - 22, full - 12 - 40 - 22 - 30) << "narrower means taller";
}

// Both layouts on the window's background, for a person to look at.
TEST(CompanionHost, Pictures) {
  TOVRIN_OFFSCREEN_APP();
  Rig r;
  auto* label = new QLabel("The body of the window");
  label->setAlignment(Qt::AlignCenter);
  label->setFont(Theme::font(16, QFont::Medium));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, Theme::text);
  label->setPalette(pal);
  label->setFixedHeight(160);
  r.host->setBody(label);
  r.host->setHeader(new PromptHeader("v1.2.3"));
  QDir().mkpath(QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots"));
  r.host->resize(560, int(r.host->contentHeight()));
  test::pumpEvents(0.05);
  QImage full = test::render(r.host.get());
  EXPECT_TRUE(full.save(QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/companion-host-full.png")));
  r.host->setCompact(true);
  r.host->resize(320, int(r.host->contentHeight()));
  test::pumpEvents(0.05);
  QImage compact = test::render(r.host.get());
  EXPECT_TRUE(compact.save(QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/companion-host-compact.png")));
  // The gradient runs from the top colour at the top-left to the bottom colour at the
  // bottom-right, under the title bar too.
  const QColor top = compact.pixelColor(1, 1), bottom = compact.pixelColor(318, compact.height() - 2);
  EXPECT_GT(top.red(), bottom.red());
  EXPECT_EQ(top.alpha(), 255);
}

}  // namespace
}  // namespace tovrin::companion
