// The hand-off model on the virtual clock: opening Claude Desktop, waiting for its window and
// handing it the plugins page, over a fake desktop.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "handoffTestSupport.h"

namespace tovrin::handoff {
namespace {

using test::FakeDesktop;

// The argument list one successful hand-over passes on. Tests compare the whole vector, so an
// extra or altered argument fails as well as a wrong link.
const std::vector<std::string> kPluginsLink{"claude://claude.ai/customize/plugins"};

TEST(ClaudeDesktop, Constants) {
  EXPECT_STREQ(ClaudeDesktop::bundleIdentifier, "com.anthropic.claudefordesktop");
  EXPECT_EQ(ClaudeDesktop::pluginsURL().toString(), "claude://claude.ai/customize/plugins");
  EXPECT_TRUE(ClaudeDesktop::pluginsURL().isValid());
  EXPECT_EQ(ClaudeDesktop::companionTitle(), "Finish in Claude Desktop");
}

TEST(ClaudeHandoff, StartsWithTheArchiveAndBothFlagsOff) {
  FakeDesktop d;
  ClaudeHandoff h(QUrl::fromLocalFile("/tmp/a b/tovrin.zip"), d.services());
  EXPECT_FALSE(h.companion());
  EXPECT_FALSE(h.claudePluginsOpened());
  // The path comes back as a plain local path, with its space neither escaped nor quoted.
  EXPECT_EQ(*h.archivePath(), "/tmp/a b/tovrin.zip");
  EXPECT_FALSE(h.claudeWindow().running());
  EXPECT_EQ(h.claudeWindow().bundleIdentifier(), ClaudeDesktop::bundleIdentifier);
}

// How the plugins page is opened over time, for each state Claude Desktop can be in.
TEST(ClaudeHandoff, OpensThePluginsPageOnceTheWindowShows) {
  // The expected times follow from a poll every 0.25 s, starting at the press and made 60 times:
  // 0, 0.25 and so on up to 14.75. A window at 3.1 s is therefore noticed at 3.25 s, and one at
  // 15.01 s comes after the last wait has ended at 15 s.
  struct Case {
    const char* what;
    bool installed, running;
    double windowAt_s;           // < 0: never
    double openedAt_s;           // when the link goes out; < 0: never
    bool result;
  };
  const std::vector<Case> cases = {
      {"not installed", false, false, -1, -1, false},
      {"installed, not running, never a window", true, false, -1, -1, false},
      {"running without a window", true, true, -1, -1, false},
      {"running with a window: at once", true, true, 0, 0, true},
      {"window after 3 s", true, true, 3, 3, true},
      {"window after 3.1 s: the next poll", true, true, 3.1, 3.25, true},
      {"window at 14.75 s: the last poll", true, true, 14.75, 14.75, true},
      {"window only after the last poll's wait", true, true, 15.01, -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDesktop d;
    if (c.installed) d.install();
    if (c.running) d.run();
    ui::ScopedTimer appear;
    // A window due at 0 is shown before the press, so the very first poll must find it; later ones
    // arrive while the clock advances.
    if (c.windowAt_s == 0) d.showWindow();
    else if (c.windowAt_s > 0) appear = d.clock.schedule(c.windowAt_s, [&d] { d.showWindow(); });
    // Declared after the fake desktop, so the model is destroyed first, while the services it uses
    // still exist.
    ClaudeHandoff h(std::nullopt, d.services());
    QSignalSpy opened(&h, &ClaudeHandoff::claudePluginsOpenedChanged);
    h.openClaudeDesktop();
    EXPECT_TRUE(h.companion());
    // An installed Claude Desktop is launched even when it is already running; one that is not
    // installed gets no launch and no wait.
    EXPECT_EQ(d.handoffWorkspace.launched.size(), c.installed ? 1u : 0u);
    EXPECT_EQ(h.claudePluginsOpened(), c.installed);  // true from the launch on
    // Runs past the 15 s limit, so every case has settled before its result is read.
    d.clock.advance(16);
    EXPECT_EQ(h.claudePluginsOpened(), c.result);
    if (c.openedAt_s < 0) {
      EXPECT_TRUE(d.handoffWorkspace.urls.empty());
    } else {
      ASSERT_EQ(d.handoffWorkspace.urls.size(), 1u);
      EXPECT_DOUBLE_EQ(d.handoffWorkspace.urls[0].first, c.openedAt_s);
      EXPECT_EQ(d.handoffWorkspace.urls[0].second, kPluginsLink);
    }
    EXPECT_EQ(h.waitsRunning(), 0u);
  }
}

TEST(ClaudeHandoff, NoWindowMeansTheFlagReadsTrueUntilTheWaitEnds) {
  FakeDesktop d;
  d.install();
  d.run();
  ClaudeHandoff h(std::nullopt, d.services());
  h.openClaudeDesktop();
  // The last poll, at 14.75 s, has already found no window, but its wait is still pending, so the
  // flag has not yet dropped.
  d.clock.advance(14.9);
  EXPECT_TRUE(h.claudePluginsOpened());
  EXPECT_EQ(h.waitsRunning(), 1u);
  d.clock.advance(0.2);  // the 60th wait ends at 15 s
  EXPECT_FALSE(h.claudePluginsOpened());
}

TEST(ClaudeHandoff, AFailedHandOverOfTheLinkIsFalse) {
  FakeDesktop d;
  d.install();
  d.run();
  d.showWindow();
  // The fake still records the attempt, which separates a link that was refused from one that was
  // never sent.
  d.handoffWorkspace.urlsSucceed = false;
  ClaudeHandoff h(std::nullopt, d.services());
  h.openClaudeDesktop();
  // Lets work due now run without moving time; the window is already there, so no further poll is
  // needed.
  d.clock.advance(0);
  EXPECT_EQ(d.handoffWorkspace.urls.size(), 1u);
  EXPECT_FALSE(h.claudePluginsOpened());
}

// A second press neither cancels nor joins the first wait. Both write the same flag, so it can
// drop to false when the first gives up and turn true again when the second succeeds.
TEST(ClaudeHandoff, TwoPressesRunTwoWaitsAndTheLastToEndWins) {
  FakeDesktop d;
  d.install();
  d.run();
  ClaudeHandoff h(std::nullopt, d.services());
  h.openClaudeDesktop();  // at 0: its last poll's wait ends at 15 s
  d.clock.advance(1);
  h.openClaudeDesktop();  // at 1: polls until 16 s
  EXPECT_EQ(d.handoffWorkspace.launched.size(), 2u);
  EXPECT_EQ(h.waitsRunning(), 2u);
  d.clock.schedule(15.1 - d.clock.now(), [&d] { d.showWindow(); });
  d.clock.advance(14.05);  // 15.05: the first wait has ended without a window
  EXPECT_FALSE(h.claudePluginsOpened());
  // The second wait polls at whole quarters after 1 s, so the window shown at 15.1 s is found at
  // 15.25 s, and only this wait sends the link.
  d.clock.advance(1);
  EXPECT_TRUE(h.claudePluginsOpened());
  ASSERT_EQ(d.handoffWorkspace.urls.size(), 1u);
  EXPECT_DOUBLE_EQ(d.handoffWorkspace.urls[0].first, 15.25);
}

TEST(ClaudeHandoff, RevealsExactlyTheArchive) {
  FakeDesktop d;
  {
    ClaudeHandoff h(QUrl::fromLocalFile("/tmp/it's \"here\"\n.zip"), d.services());
    h.showClaudeDesktopArchiveInFinder();
  }
  {
    // A model without an archive must do nothing here, so the single entry checked below can only
    // come from the first one.
    ClaudeHandoff none(std::nullopt, d.services());
    none.showClaudeDesktopArchiveInFinder();
  }
  ASSERT_EQ(d.handoffWorkspace.revealed.size(), 1u);
  EXPECT_EQ(d.handoffWorkspace.revealed[0], "/tmp/it's \"here\"\n.zip");
}

TEST(ClaudeHandoff, AnnouncesChanges) {
  // Nothing is installed, so claudePluginsOpened stays false and adds nothing to the aboutToChange
  // count: one for the archive, one for the companion.
  FakeDesktop d;
  ClaudeHandoff h(std::nullopt, d.services());
  QSignalSpy before(&h, &ClaudeHandoff::aboutToChange);
  QSignalSpy archive(&h, &ClaudeHandoff::claudeDesktopArchiveChanged);
  QSignalSpy companion(&h, &ClaudeHandoff::companionChanged);
  h.setClaudeDesktopArchive(QUrl::fromLocalFile("/x.zip"));
  h.openClaudeDesktop();
  h.openClaudeDesktop();  // companion stays on, no second announcement
  EXPECT_EQ(archive.count(), 1);
  EXPECT_EQ(companion.count(), 1);
  EXPECT_EQ(before.count(), 2);
}

TEST(ClaudeHandoff, GoingAwayCancelsItsWaits) {
  FakeDesktop d;
  d.install();
  d.run();
  {
    ClaudeHandoff h(std::nullopt, d.services());
    h.openClaudeDesktop();
    d.clock.advance(1);
  }
  // The model went away at 1 s with its wait still running. Showing the window now would make a
  // surviving poll send the link, so an empty list proves the wait ended with its owner.
  d.showWindow();
  d.clock.advance(20);  // nothing may run on the dead model
  EXPECT_TRUE(d.handoffWorkspace.urls.empty());
}

}  // namespace
}  // namespace tovrin::handoff
