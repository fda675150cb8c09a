// The welcome and agent screens on the view model's fakes and the virtual clock: what the checks
// show, Check Again, the entrance, the agent rows and the Install button.
#include <gtest/gtest.h>

#include "Badge.h"
#include "screens/AgentRow.h"
#include "screens/AgentsScreen.h"
#include "screens/WelcomeScreen.h"
#include "screenTestSupport.h"
#include "widgets/CompatibilityIssues.h"
#include "widgets/GlowingBear.h"

namespace tovrin::installer {
namespace {

using namespace test;
using Level = CompatibilityCheck::Level;

// Each case gets its own rig and window, runs past the entrance, then checks the card, the warning
// line, the button and Return against one rule: required failures fill the card and block the way
// on, and a warning shows only when there is no card.
TEST(WelcomeScreen, ShowsWhatTheChecksFound) {
  // Comes before anything else in each test, because Qt needs its application object before the
  // first widget is built.
  TOVRIN_OFFSCREEN_APP();
  const auto upia = check("upia", "Adobe plugin installer", "Install or update Adobe Creative Cloud Desktop first.",
                          Level::failed, true);
  const auto premiere = check("premiere", "Premiere Pro", "Premiere Pro 24.1 is older than 25.0.", Level::failed, true);
  const auto warning = check("premiere", "Premiere Pro", "No Premiere Pro found. Tovrin works once it is installed.",
                             Level::warning, false);
  // Sits second in the "warnings only" case, whose expected line is the first warning's detail, so
  // only one warning may show and list order decides which.
  const auto laterWarning = check("macos", "System", "A second warning.", Level::warning, false);
  // Carries the same final true as the two failures, so the cases show that this flag alone, on a
  // passed check, neither makes a card nor blocks.
  const auto passed = check("macos", "System", "ok", Level::passed, true);
  struct Case {
    const char* name;
    std::vector<CompatibilityCheck> checks;
    std::vector<QString> cardTitles;  // empty: no card
    QString warningLine;              // empty: none
  };
  const Case cases[] = {
      {"none", {passed}, {}, {}},
      {"warnings only", {passed, warning, laterWarning}, {}, warning.detail},
      {"required failures", {passed, upia, warning, premiere}, {upia.title, premiere.title}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the window, so it is destroyed after it: the screen is built on the rig's
    // view model.
    Rig rig({.checks = c.checks});
    HostWindow host;
    auto* screen = host.place(new WelcomeScreen(*rig.vm));
    host.showActive();
    rig.run(2);
    EXPECT_EQ(screen->issuesCard() != nullptr, !c.cardTitles.empty());
    if (screen->issuesCard()) {
      // An assert, not an expect: with a different row count the loop below could index past the
      // expected titles.
      ASSERT_EQ(screen->issuesCard()->rowCount(), int(c.cardTitles.size()));
      for (int i = 0; i < screen->issuesCard()->rowCount(); ++i)
        EXPECT_EQ(screen->issuesCard()->titleLabel(i)->text(), c.cardTitles[size_t(i)]);
      EXPECT_TRUE(screen->issuesCard()->isVisible());
    }
    // A missing line and an expected empty string compare equal, so this covers both outcomes. In
    // "required failures" the warning is among the checks and still must not show, since the card
    // takes precedence.
    EXPECT_EQ(screen->warningLine() ? screen->warningLine()->text() : QString(), c.warningLine);
    if (screen->warningLine()) {
      EXPECT_TRUE(screen->warningLine()->isVisible());
      EXPECT_LE(screen->warningLine()->width(), WelcomeScreen::kWarningMaxWidth);
    }
    const bool blocked = !c.cardTitles.empty();
    EXPECT_EQ(screen->getStartedButton()->isEnabled(), !blocked);
    // Return presses Get Started only when it is enabled.
    pressReturn(&host);
    // Return is sent to the window, not to the button. When it gets through, only the view model's
    // screen changes here; the welcome widget stays in place, and the checks below still read it.
    EXPECT_EQ(rig.vm->screen(), blocked ? InstallerScreen::welcome : InstallerScreen::selectAgents);
    // The texts, the version in its badge, and nothing cut off at the sides.
    EXPECT_TRUE(shows(screen, "Tovrin"));
    EXPECT_TRUE(shows(screen, "Premiere control for your favorite agent"));
    EXPECT_EQ(screen->versionBadge()->title(), "v1.2.3");
    for (QWidget* w : screen->findChildren<QWidget*>())
      if (w->isVisibleTo(screen)) {
        // Mapped to the screen's coordinates, because a nested widget's own position is relative
        // to its parent.
        const QRect r(w->mapTo(screen, QPoint(0, 0)), w->size());
        EXPECT_GE(r.left(), 0) << w->metaObject()->className();
        // QRect's right edge is left + width - 1, so in a screen 488 wide the last column allowed
        // is 487.
        EXPECT_LE(r.right(), screen->width() - 1) << w->metaObject()->className();
      }
  }
}

TEST(WelcomeScreen, CheckAgainUpdatesTheCardAndHealsIt) {
  TOVRIN_OFFSCREEN_APP();
  const auto upia = check("upia", "Adobe plugin installer", "Install or update Adobe Creative Cloud Desktop first.",
                          Level::failed, true);
  const auto payload = check("payload", "Installer files", "The release folder is incomplete.", Level::failed, true);
  Rig rig({.checks = {upia, payload}});
  HostWindow host;
  auto* screen = host.place(new WelcomeScreen(*rig.vm));
  host.showActive();
  rig.run(2);
  ASSERT_TRUE(screen->issuesCard());
  EXPECT_EQ(screen->issuesCard()->rowCount(), 2);
  // Measured at a fixed width, so the later comparison can only differ through the content, not
  // through the window's size.
  const int blockedHeight = screen->heightForWidth(488);

  // One fixed: the card lists the other one.
  rig.checker->result = {payload};
  // The fake's result is replaced before the click, since the check that the click starts is what
  // reads it.
  click(screen->issuesCard()->checkAgainButton());
  tovrin::test::pumpEvents(0.05);
  // The card is fetched again after each check instead of being kept in a variable, because the
  // accessor gives null once nothing is left to list.
  ASSERT_TRUE(screen->issuesCard());
  EXPECT_EQ(screen->issuesCard()->rowCount(), 1);
  EXPECT_EQ(screen->issuesCard()->titleLabel(0)->text(), "Installer files");
  EXPECT_TRUE(screen->issuesCard()->isVisible());
  EXPECT_FALSE(screen->getStartedButton()->isEnabled());

  // Both fixed: the card goes, Get Started and Return work, and the screen is shorter.
  rig.checker->result = {};
  click(screen->issuesCard()->checkAgainButton());
  tovrin::test::pumpEvents(0.05);
  EXPECT_EQ(screen->issuesCard(), nullptr);
  EXPECT_TRUE(screen->getStartedButton()->isEnabled());
  EXPECT_LT(screen->heightForWidth(488), blockedHeight);
  // One run before the first click plus one for each of the two clicks: 1 + 2 = 3.
  EXPECT_EQ(rig.checker->calls, 3);
  pressReturn(&host);
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::selectAgents);
}

TEST(WelcomeScreen, TheEntrancePlaysEachTimeItIsShown) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  HostWindow host;
  auto* screen = host.place(new WelcomeScreen(*rig.vm));
  host.showActive();
  // Read before the virtual clock has moved, so the entrance must still be at its start.
  EXPECT_LT(screen->entrance(), 0.05);
  EXPECT_LT(screen->bear()->presentationOpacity(), 0.05);
  // The title's lowest position, taken at the start; the resting position is checked against it
  // below.
  const int titleY = screen->titleGroup()->y();
  rig.run(0.15);
  EXPECT_GT(screen->entrance(), 0.1);
  EXPECT_LT(screen->entrance(), 0.9);
  EXPECT_GT(screen->bear()->presentationScale(), 0.86);
  EXPECT_LT(screen->bear()->presentationScale(), 1);
  // Lays the window out again before positions are read, as the entrance has moved on since the
  // last layout.
  host.fit();
  const int risingY = screen->titleGroup()->y();
  EXPECT_LT(risingY, titleY) << "the title group rises";
  const int buttonsY = screen->buttonGroup()->y();
  rig.run(2);
  EXPECT_DOUBLE_EQ(screen->entrance(), 1);
  EXPECT_DOUBLE_EQ(screen->bear()->presentationScale(), 1);
  EXPECT_DOUBLE_EQ(screen->bear()->presentationOpacity(), 1);
  host.fit();
  // The title starts kEntranceRise below its place and ends exactly that much higher.
  EXPECT_EQ(screen->titleGroup()->y(), titleY - int(WelcomeScreen::kEntranceRise));
  EXPECT_EQ(screen->buttonGroup()->y(), buttonsY) << "nothing below the title moves";
  // No effect and a disabled effect both pass. One left enabled at exactly 1 would keep X11 from
  // painting children that have graphics effects of their own.
  EXPECT_EQ(screen->titleGroup()->graphicsEffect() ? screen->titleGroup()->graphicsEffect()->isEnabled() : false, false)
      << "no opacity effect left on at rest";

  // Back from the agent screen: the screen is shown anew and enters again.
  screen->hide();
  screen->show();
  // No clock step since the show, so the entrance must have gone back from 1 to its start by being
  // shown.
  EXPECT_LT(screen->entrance(), 0.05);
  rig.run(2);
  EXPECT_DOUBLE_EQ(screen->entrance(), 1);
}

TEST(WelcomeScreen, TheUninstallLinkOpensTheConfirmation) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  HostWindow host;
  auto* screen = host.place(new WelcomeScreen(*rig.vm));
  host.showActive();
  rig.run(2);
  click(screen->uninstallLink());
  EXPECT_TRUE(rig.vm->confirmingUninstall());
  // The link only asks; nothing is uninstalled until the question is answered.
  EXPECT_EQ(rig.runner->uninstalls, 0);
}

TEST(AgentsScreen, RowsTickTheSelectionAndInstallFollowsIt) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({.screen = InstallerScreen::selectAgents, .detected = {AgentHost::claude, AgentHost::cursor}});
  HostWindow host({.header = true, .step = 1});
  auto* screen = host.place(new AgentsScreen(*rig.vm));
  host.showActive();

  // Six rows in AgentHost order; the detected ones ticked and badged.
  ASSERT_EQ(screen->rows().size(), 6u);
  const char* names[] = {"ChatGPT Work/Codex", "Claude Code", "Claude Desktop", "Cursor", "Devin",
                         "VS Code / GitHub Copilot"};
  for (std::size_t i = 0; i < 6; ++i) {
    AgentRow* row = screen->rows()[i];
    EXPECT_EQ(row->host(), allAgentHosts()[i]);
    EXPECT_EQ(row->nameText()->text(), names[i]);
    const bool detected = row->host() == AgentHost::claude || row->host() == AgentHost::cursor;
    EXPECT_EQ(row->selected(), detected) << names[i];
    EXPECT_EQ(row->detectedBadge() != nullptr, detected) << names[i];
    // Exact values with no time run: rows that start ticked are drawn complete, without the
    // animation a click gives.
    EXPECT_EQ(row->checkCircle()->progress(), detected ? 1.0 : 0.0);
  }
  EXPECT_EQ(screen->rows()[0]->descriptionText()->text(), "MCP server, Tovrin editing skills, and auto-approved tools");
  EXPECT_TRUE(screen->installButton()->isEnabled());

  // Unticking both disables Install, and Return does nothing.
  click(screen->rows()[1]);
  // Rows 1 and 3 are Claude Code and Cursor, the two detected hosts, so the selection is now
  // empty.
  click(screen->rows()[3]);
  EXPECT_TRUE(rig.vm->selectedHosts().empty());
  EXPECT_FALSE(screen->installButton()->isEnabled());
  pressReturn(&host);
  EXPECT_EQ(rig.runner->installs, 0);
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::selectAgents);

  // Ticking an undetected one: its circle pops in on the spring and Install comes back.
  click(screen->rows()[4]);
  EXPECT_EQ(rig.vm->selectedHosts(), (AgentHostSet{AgentHost::devin}));
  EXPECT_TRUE(screen->rows()[4]->selected());
  // The row counts as selected at once, while its circle has barely started; only the clock moves
  // it on.
  EXPECT_LT(screen->rows()[4]->checkCircle()->progress(), 0.2);
  rig.run(0.1);
  EXPECT_GT(screen->rows()[4]->checkCircle()->progress(), 0.2);
  rig.run(1);
  EXPECT_DOUBLE_EQ(screen->rows()[4]->checkCircle()->progress(), 1);
  EXPECT_TRUE(screen->installButton()->isEnabled());

  // Back keeps the selection in the view model.
  click(screen->backButton());
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::welcome);
  EXPECT_EQ(rig.vm->selectedHosts(), (AgentHostSet{AgentHost::devin}));
}

TEST(AgentsScreen, ReturnInstallsOnce) {
  TOVRIN_OFFSCREEN_APP();
  // No detected hosts are given, so the selection checked at the end comes from the rig's
  // defaults.
  Rig rig({.screen = InstallerScreen::selectAgents});
  HostWindow host;
  auto* screen = host.place(new AgentsScreen(*rig.vm));
  host.showActive();
  pressReturn(&host);
  EXPECT_EQ(rig.runner->installs, 1);
  // The fake runner leaves the installation unfinished, which keeps the busy state in place for
  // the second Return.
  EXPECT_EQ(rig.vm->state().kind, InstallationState::Kind::installing);
  // Busy now: Install is disabled, so a second Return does nothing.
  EXPECT_FALSE(screen->installButton()->isEnabled());
  pressReturn(&host);
  EXPECT_EQ(rig.runner->installs, 1);
  EXPECT_EQ(rig.runner->hosts.front(), (AgentHostSet{AgentHost::claude, AgentHost::cursor}));
}

TEST(AgentsScreen, ARequiredFailureDisablesInstall) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({.screen = InstallerScreen::selectAgents,
           .checks = {check("payload", "Installer files", "Missing.", Level::failed, true)}});
  HostWindow host;
  auto* screen = host.place(new AgentsScreen(*rig.vm));
  host.showActive();
  EXPECT_FALSE(screen->installButton()->isEnabled());
  rig.checker->result = {};
  // The button is read right after this call with no events pumped, so the new result must reach
  // the screen before the call returns.
  rig.vm->runChecksAgain();
  EXPECT_TRUE(screen->installButton()->isEnabled());
}

}  // namespace
}  // namespace tovrin::installer
