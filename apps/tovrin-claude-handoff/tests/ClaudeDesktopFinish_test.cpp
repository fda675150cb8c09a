// The finish screen's states, texts, glow and tracker, window hints and finishing, offscreen on
// the virtual clock; each state rendered to a PNG.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "ActionButton.h"
#include "ClaudeDesktopFinish.h"
#include "GlowOverlay.h"
#include "HeartWell.h"
#include "LinkButton.h"
#include "MenuSteps.h"
#include "Theme.h"
#include "handoffTestSupport.h"
#include "harness.h"
#include "recordingWindows.h"

namespace tovrin::handoff {
namespace {

using test::FakeDesktop;
using tovrin::test::RecordingGlowWindow;
using tovrin::test::RecordingLevelHost;


// Builds the finish screen on a fake desktop and a virtual clock. finish is declared after d and
// handoff, so it is destroyed before what it refers to; glowWindow only borrows the window that
// the overlay owns. finished counts the finishing callbacks, and finishedAt keeps the clock time
// of the latest, or -1.
struct Screen {
  FakeDesktop d;
  std::unique_ptr<ClaudeHandoff> handoff;
  std::shared_ptr<RecordingLevelHost> level = std::make_shared<RecordingLevelHost>();
  RecordingGlowWindow* glowWindow = nullptr;
  std::unique_ptr<ClaudeDesktopFinish> finish;
  int finished = 0;
  double finishedAt = -1;
  tovrin::test::TempDir tmp;
  // Needs tmp, which is declared above it and so built first.
  std::string archive = tmp.file("tovrin claude.zip");

  Screen(ClaudeDesktopFinish::Occasion occasion, bool withArchive = true) {
    tovrin::test::qtApp();
    // The file has to exist, because a path that leads nowhere is not offered for dragging.
    tovrin::test::writeFile(archive, "PK");
    d.install();
    d.run();
    d.showWindow();
    handoff = std::make_unique<ClaudeHandoff>(
        withArchive ? std::optional<QUrl>(QUrl::fromLocalFile(QString::fromStdString(archive))) : std::nullopt,
        d.services());
    auto gw = std::make_unique<RecordingGlowWindow>();
    glowWindow = gw.get();
    ClaudeDesktopFinish::Parts parts{std::make_unique<glow::GlowOverlay>(false, std::move(gw), d.clock), level};
    finish = std::make_unique<ClaudeDesktopFinish>(*handoff, occasion, [this] {
      ++finished;
      finishedAt = d.clock.now();
    }, std::move(parts));
    finish->setFixedWidth(276);
    finish->show();
    finish->activateWindow();
    // EXPECT, because gtest's ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(finish.get()));
    d.clock.advance(0.1);
  }
  // Goes to the waiting state without a key press: opens Claude Desktop on the handoff, then
  // switches the layout itself, and gives timers 0.1 s to run.
  void companion() {
    handoff->openClaudeDesktop();
    finish->setCompanionLayout(true);
    d.clock.advance(0.1);
  }
  // Renders the screen with a margin of 22 on each side, so a screen 276 wide gives an image 320
  // wide. The PNG is for looking at; the tests here do not compare it.
  QImage shot(const std::string& name) {
    finish->adjustSize();
    QImage im(finish->size() + QSize(44, 44), QImage::Format_ARGB32_Premultiplied);
    im.fill(Theme::backgroundBottom);
    finish->render(&im, QPoint(22, 22), QRegion(), QWidget::DrawChildren);
    im.save(QString(TOVRIN_PNG_DIR) + "/finish-" + QString::fromStdString(name) + ".png");
    return im;
  }
};

TEST(ClaudeDesktopFinish, OccasionTexts) {
  using O = ClaudeDesktopFinish::Occasion;
  EXPECT_EQ(ClaudeDesktopFinish::introMessage(O::install), "Tovrin is installed. Add it to Claude Desktop to finish.");
  EXPECT_EQ(ClaudeDesktopFinish::introMessage(O::update),
            "Tovrin is updated. Add the new version to Claude Desktop to finish.");
  EXPECT_EQ(ClaudeDesktopFinish::finishTitle(O::install), "Next");
  EXPECT_EQ(ClaudeDesktopFinish::finishTitle(O::update), "Done");
  EXPECT_EQ(ClaudeDesktopFinish::restartLine(O::install), "");
  EXPECT_EQ(ClaudeDesktopFinish::restartLine(O::update), "Then restart Premiere and your agents to load the update.");
}

// Runs one screen per occasion through intro, waiting and finishing. Each stage starts from the
// state the one before it left, so an early failure can bring down later checks.
TEST(ClaudeDesktopFinish, WalksThroughItsStates) {
  for (auto occasion : {ClaudeDesktopFinish::Occasion::install, ClaudeDesktopFinish::Occasion::update}) {
    const std::string tag = occasion == ClaudeDesktopFinish::Occasion::install ? "install" : "update";
    SCOPED_TRACE(tag);
    Screen s(occasion);
    // Intro: glow and tracker off, window floating.
    EXPECT_TRUE(s.finish->intro()->isVisible());
    EXPECT_FALSE(s.finish->glow().wanted());
    EXPECT_FALSE(s.handoff->claudeWindow().running());
    EXPECT_EQ(s.level->level, companion::WindowLevel::kFloatingLevel);
    EXPECT_EQ(s.level->behaviour, companion::WindowLevel::kNoBehaviour);
    s.shot(tag + "-intro");

    // Return opens Claude Desktop.
    QTest::keyClick(s.finish.get(), Qt::Key_Return);
    EXPECT_TRUE(s.handoff->companion());
    EXPECT_EQ(s.d.handoffWorkspace.launched.size(), 1u);
    s.finish->setCompanionLayout(true);
    s.d.clock.advance(0.5);
    EXPECT_TRUE(s.finish->companionPage()->isVisible());
    EXPECT_TRUE(s.finish->glow().wanted());
    EXPECT_TRUE(s.handoff->claudeWindow().running());
    EXPECT_TRUE(s.glowWindow->visible());
    EXPECT_EQ(s.glowWindow->frame(), QRectF(400, 150, 700, 520));  // following Claude's window
    EXPECT_EQ(s.level->behaviour, companion::WindowLevel::kEverySpace);
    EXPECT_EQ(s.finish->routeHeading()->text(), "In Claude's Plugins");  // the page was opened
    // One step is enough when the page is already open; RouteWhenThePluginsPageWasNotOpened
    // expects two.
    EXPECT_EQ(s.finish->routeSteps()->steps().size(), 1u);
    EXPECT_EQ(s.finish->routeHint()->text(), "Not on Plugins? It's in Claude's sidebar.");
    EXPECT_TRUE(s.finish->finderLink()->isVisible());
    EXPECT_FALSE(s.finish->secondaryFinishButton()->isVisible());
    EXPECT_FALSE(s.finish->finishingBlock()->isVisible());
    s.shot(tag + "-waiting");
    // The route 16 below the well, the link 16 below the route (the hidden button takes its
    // space along).
    auto top = [&](QWidget* w) { return w->mapTo(s.finish.get(), QPoint()).y(); };
    auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
    EXPECT_EQ(top(s.finish->routeHeading()), bottom(s.finish->well()) + 16);
    EXPECT_EQ(top(s.finish->finderLink()), bottom(s.finish->routeBlock()) + 16);

    // Return does nothing while waiting.
    QTest::keyClick(s.finish.get(), Qt::Key_Return);
    // A second is let pass so that a delayed callback would be caught too, not just an immediate
    // one.
    s.d.clock.advance(1);
    EXPECT_EQ(s.finished, 0);

    // An accepted drop on Claude: the finishing block, the glow's finishing look.
    s.finish->well()->putDown(QPointF(750, 410), QSizeF(600, 300), true);
    EXPECT_TRUE(s.finish->dropped());
    EXPECT_TRUE(s.finish->well()->dropped());
    EXPECT_TRUE(s.finish->glow().finishing());
    EXPECT_TRUE(s.finish->finishingBlock()->isVisible());
    EXPECT_FALSE(s.finish->routeBlock()->isVisible());
    EXPECT_EQ(s.finish->finishButton()->text(), ClaudeDesktopFinish::finishTitle(occasion));
    s.d.clock.advance(1);
    s.shot(tag + "-finishing");

    // Return finishes after the glow's fade; every press finishes again.
    const double pressed = s.d.clock.now();
    QTest::keyClick(s.finish.get(), Qt::Key_Return);
    // Still 0 right after the key: the callback waits for the fade. The time check then wants at
    // least 0.3 s, with 1e-9 allowed for rounding in the clock's sums.
    EXPECT_EQ(s.finished, 0);
    s.d.clock.advance(0.5);
    EXPECT_EQ(s.finished, 1);
    EXPECT_GE(s.finishedAt - pressed, 0.3 - 1e-9);
    s.finish->finish();
    s.d.clock.advance(0);
    EXPECT_EQ(s.finished, 2);  // the glow is off now: at once
  }
}

// Choosing the Finder ends the guided part: the archive is revealed, glow and tracker stop and the
// window drops to the normal level, but the link stays and a drop into the well still counts.
TEST(ClaudeDesktopFinish, TheFinderChoiceStopsTheGlowAndOffersTheSecondaryFinish) {
  Screen s(ClaudeDesktopFinish::Occasion::install);
  s.companion();
  ASSERT_TRUE(s.finish->glow().wanted());
  s.finish->finderLink()->click();
  EXPECT_EQ(s.d.handoffWorkspace.revealed, std::vector<std::string>{s.archive});
  EXPECT_TRUE(s.finish->handedToFinder());
  EXPECT_FALSE(s.finish->glow().wanted());
  EXPECT_FALSE(s.handoff->claudeWindow().running());
  s.d.clock.advance(0.5);
  EXPECT_EQ(s.level->level, companion::WindowLevel::kNormalLevel);
  EXPECT_EQ(s.level->behaviour, companion::WindowLevel::kNoBehaviour);
  EXPECT_TRUE(s.finish->secondaryFinishButton()->isVisible());
  EXPECT_TRUE(s.finish->finderLink()->isVisible());  // stays
  s.shot("install-finder");
  // The button 14 below the route, the link 16 below the button.
  auto top = [&](QWidget* w) { return w->mapTo(s.finish.get(), QPoint()).y(); };
  auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
  EXPECT_EQ(top(s.finish->secondaryFinishButton()), bottom(s.finish->routeBlock()) + 14);
  EXPECT_EQ(top(s.finish->finderLink()), bottom(s.finish->secondaryFinishButton()) + 16);
  // A later accepted drop still shows the finishing block.
  s.finish->well()->putDown(QPointF(750, 410), QSizeF(), true);
  EXPECT_TRUE(s.finish->finishingBlock()->isVisible());
  // The glow is off: finishing calls back at once.
  s.finish->finishButton()->click();
  s.d.clock.advance(0);
  EXPECT_EQ(s.finished, 1);
}

TEST(ClaudeDesktopFinish, RouteWhenThePluginsPageWasNotOpened) {
  Screen s(ClaudeDesktopFinish::Occasion::install);
  // Cleared before companion(), so that no window is there when Claude Desktop is opened.
  s.d.windows.windowList.clear();  // Claude never shows a window
  s.companion();
  EXPECT_EQ(s.finish->routeHeading()->text(), "In Claude's Plugins");  // true from the launch
  // The heading first claims that the page is open; after 16 s on the virtual clock without a
  // window the handoff must have given up, and the heading changes to the longer route.
  s.d.clock.advance(16);
  EXPECT_FALSE(s.handoff->claudePluginsOpened());
  EXPECT_EQ(s.finish->routeHeading()->text(), "In Claude Desktop");
  ASSERT_EQ(s.finish->routeSteps()->steps().size(), 2u);
  EXPECT_EQ(s.finish->routeSteps()->steps()[0].action, "Go to");
  EXPECT_EQ(s.finish->routeSteps()->steps()[0].items, QStringList{"Plugins"});
  EXPECT_EQ(s.finish->routeSteps()->steps()[1].items, (QStringList{"Add", "Upload plugin"}));
  EXPECT_EQ(s.finish->routeHint()->text(), "Plugins is in Claude's sidebar.");
  EXPECT_TRUE(s.finish->routeHeading()->isVisible());
  EXPECT_TRUE(s.finish->routeSteps()->isVisible());
  s.shot("install-waiting-not-opened");
}

// Hiding must stop what runs in the background. The tracker is reached through the handoff, which
// outlives the screen here, so its callback has to be cleared too. Being hidden is not finishing,
// hence the count of 0.
TEST(ClaudeDesktopFinish, HidingTheScreenStopsGlowAndTracker) {
  Screen s(ClaudeDesktopFinish::Occasion::update);
  s.companion();
  ASSERT_TRUE(s.handoff->claudeWindow().running());
  s.finish->hide();
  EXPECT_FALSE(s.finish->glow().wanted());
  EXPECT_FALSE(s.handoff->claudeWindow().running());
  EXPECT_FALSE(bool(s.handoff->claudeWindow().onWindow()));
  EXPECT_EQ(s.finished, 0);
}

// Goes through three cases on one screen: no archive, a path that does not exist, and a real file.
// The last two are set after the screen is built, so the change has to reach the existing well
// without a step of the clock.
TEST(ClaudeDesktopFinish, WithoutAnArchiveTheWellCannotBeDraggedAndTheLinkIsHidden) {
  Screen s(ClaudeDesktopFinish::Occasion::install, false);
  s.companion();
  // The well deletes its drag source when it has no file, so a null pointer means there is nothing
  // to drag.
  EXPECT_EQ(s.finish->well()->dragSource(), nullptr);
  EXPECT_FALSE(s.finish->finderLink()->isVisible());
  // An archive that does not exist is not offered to drag either.
  s.handoff->setClaudeDesktopArchive(QUrl::fromLocalFile("/nonexistent/tovrin.zip"));
  EXPECT_EQ(s.finish->well()->dragSource(), nullptr);
  s.handoff->setClaudeDesktopArchive(QUrl::fromLocalFile(QString::fromStdString(s.archive)));
  EXPECT_NE(s.finish->well()->dragSource(), nullptr);
  EXPECT_TRUE(s.finish->finderLink()->isVisible());
}

}  // namespace
}  // namespace tovrin::handoff
