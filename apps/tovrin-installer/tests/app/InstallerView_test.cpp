// The root view: the step shown for every screen and state, the cross-fade and its timing, the
// wide onboarding layout, the compact companion layout and its way back, the confirmation's
// fade; offscreen on the virtual clock, on the engine's fakes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "ClaudeHandoff.h"
#include "CompanionTitleBar.h"
#include "OnboardingScreen.h"
#include "appTestSupport.h"
#include "screens/AgentsScreen.h"
#include "screens/InstallingScreen.h"
#include "screens/UninstallConfirmation.h"
#include "screens/WelcomeScreen.h"

namespace tovrin::installer {
namespace {

using namespace test;
using S = InstallerScreen;
using K = InstallationState::Kind;

// Checks the table directly on stepFor, without building a view. Only two screens depend on the
// state: running loses its step while uninstalling, and result has one only once installed. Steps
// count from 1, so 4 is Done, the last label.
TEST(InstallerView, StepForEveryScreenAndState) {
  const std::vector<S> screens = {S::welcome, S::selectAgents, S::running, S::accessibility,
                                  S::result, S::multicamSetup, S::onboarding};
  struct Row {
    K state;
    std::vector<std::optional<int>> steps;  // in the order of `screens`
  };
  const std::optional<int> none;
  const std::vector<Row> rows = {
      {K::installing, {none, 1, 2, 3, none, 4, 4}},
      {K::uninstalling, {none, 1, none, 3, none, 4, 4}},
      {K::installed, {none, 1, 2, 3, 4, 4, 4}},
      {K::failed, {none, 1, 2, 3, none, 4, 4}},
      {K::uninstalled, {none, 1, 2, 3, none, 4, 4}},
  };
  for (const Row& row : rows)
    for (std::size_t i = 0; i < screens.size(); ++i)
      EXPECT_EQ(InstallerView::stepFor(screens[i], InstallationState{row.state, {}}), row.steps[i])
          << "state " << int(row.state) << " screen " << i;
  EXPECT_EQ(InstallerView::stepLabels(), (QStringList{"Apps", "Install", "Access", "Done"}));
}

// The clock is not run anywhere in this test, so all that it checks is in place as soon as the
// view is constructed.
TEST(InstallerView, FirstScreenShowsWithoutATransition) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::selectAgents});
  EXPECT_EQ(v.view->shown(), S::selectAgents);
  EXPECT_NE(qobject_cast<AgentsScreen*>(v.view->screenView()), nullptr);
  EXPECT_TRUE(v.headerShown());
  EXPECT_EQ(v.view->stepIndicator()->current(), 1);
  EXPECT_EQ(v.windowWidth(), 560);
  // The window is as tall as header, screen and padding.
  EXPECT_NEAR(v.parts.window->current.height(), v.view->contentHeight(), 0.5);
  // A view without content could also match its window in the height check above. This bound makes
  // sure that a laid-out screen was measured.
  EXPECT_GT(v.view->contentHeight(), 300);
  // The welcome screen has no header.
  ViewRig w;
  EXPECT_FALSE(w.headerShown());
  EXPECT_NE(qobject_cast<WelcomeScreen*>(w.view->screenView()), nullptr);
}

// The old screen fades out, the switch happens at 0.14 s with the opacity at 0, and then the new
// screen fades in. The runs below stop at 0.07, 0.14, 0.28 and 0.43 s after the change: half way
// out, at the switch, part of the way in, and finished.
TEST(InstallerView, WelcomeToAgentsFadesHeaderAndScreenThenShowsTheNewScreen) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v;
  v.vm().setScreen(S::selectAgents);
  v.run(0.07);
  EXPECT_LT(v.view->headerOpacity(), 1);
  EXPECT_LT(v.view->screenOpacity(), 1);
  EXPECT_GT(v.view->screenOpacity(), 0);
  EXPECT_EQ(v.view->shown(), S::welcome);  // still the old screen, fading
  v.run(0.07);
  EXPECT_EQ(v.view->shown(), S::selectAgents);
  EXPECT_NEAR(v.view->screenOpacity(), 0, 1e-9);
  EXPECT_TRUE(v.headerShown());
  v.run(0.14);
  EXPECT_GT(v.view->screenOpacity(), 0);
  EXPECT_LT(v.view->screenOpacity(), 1);
  v.run(0.15);
  EXPECT_DOUBLE_EQ(v.view->screenOpacity(), 1);
  EXPECT_DOUBLE_EQ(v.view->headerOpacity(), 1);
  EXPECT_EQ(v.view->stepIndicator()->current(), 1);
}

TEST(InstallerView, HeaderStaysBetweenTwoScreensThatHaveIt) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::selectAgents});
  v.vm().setSelectedHosts({AgentHost::devin});
  v.vm().install();
  ASSERT_EQ(v.vm().screen(), S::running);
  // 30 steps of 0.02 s cover 0.6 s, more than the 0.43 s by which the change from welcome to
  // agents is over. The opacity is checked after each step because a short dip in the header would
  // not show in the end state.
  for (int i = 0; i < 30; ++i) {
    v.run(0.02);
    ASSERT_DOUBLE_EQ(v.view->headerOpacity(), 1) << "at " << (i + 1) * 0.02;
  }
  EXPECT_EQ(v.view->shown(), S::running);
  EXPECT_NE(qobject_cast<InstallingScreen*>(v.view->screenView()), nullptr);
  EXPECT_EQ(v.view->stepIndicator()->current(), 2);
}

TEST(InstallerView, TwoQuickChangesEndOnTheLastScreen) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v;
  v.vm().setScreen(S::selectAgents);
  v.run(0.05);
  v.vm().setScreen(S::welcome);
  // 0.05 + 0.09 = 0.14 s after the first change, which is when its switch is due. A switch timed
  // from the second change would come only at 0.19 s, so the first one still runs, and it takes
  // the view model's current screen, not the one that started it.
  v.run(0.09);
  // The first change's switch already shows the screen as it is now.
  EXPECT_EQ(v.view->shown(), S::welcome);
  v.settle();
  EXPECT_EQ(v.view->shown(), S::welcome);
  EXPECT_FALSE(v.headerShown());
  EXPECT_DOUBLE_EQ(v.view->screenOpacity(), 1);
  EXPECT_DOUBLE_EQ(v.view->headerOpacity(), 1);
}

TEST(InstallerView, OnboardingWidensTheWindowAtTheSwitch) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::result, .state = InstallationState::installed("")});
  EXPECT_EQ(v.view->stepIndicator()->current(), 4);
  v.vm().setScreen(S::onboarding);
  // The two runs stop on either side of the switch, at 0.13 and 0.15 s. The layout width has to
  // change together with the screen, so that the old screen is never laid out at 720 nor the new
  // one at 560.
  v.run(0.13);
  EXPECT_EQ(v.view->shown(), S::result);
  EXPECT_EQ(v.view->layoutWidth(), 560);
  v.run(0.02);
  EXPECT_EQ(v.view->shown(), S::onboarding);
  EXPECT_EQ(v.view->layoutWidth(), 720);
  // Invisible through the hold of the companion transition, then back.
  v.run(0.3);
  // This is 0.45 s after the change. An ordinary cross-fade is back at full opacity by 0.43 s, so
  // an opacity of 0 here shows that the longer transition was chosen.
  EXPECT_NEAR(v.view->screenOpacity(), 0, 1e-9);
  v.settle();
  EXPECT_EQ(v.windowWidth(), 720);
  EXPECT_EQ(v.parts.window->calls.back().what, "animate");
  EXPECT_TRUE(v.headerShown());
  EXPECT_TRUE(v.view->stepIndicator()->isVisibleTo(v.view.get()));
  EXPECT_EQ(v.view->stepIndicator()->current(), 4);
  auto* onboarding = qobject_cast<OnboardingScreen*>(v.view->screenView());
  ASSERT_NE(onboarding, nullptr);
  // The screen gets the layout width less 72, which is 648.
  EXPECT_EQ(onboarding->width(), 720 - 72);
  // Its Done is the closing fade.
  click(onboarding->doneButton());
  // The rig's parts only count the call, so no fade runs and nothing quits here.
  EXPECT_EQ(v.parts.dones, 1);
}

TEST(InstallerView, ClaudeDesktopCompanionIsCompactUntilTheNextScreen) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::result, .state = InstallationState::installed(""),
             .detected = {AgentHost::claudeDesktop}});
  v.vm().claudeHandoff().openClaudeDesktop();
  ASSERT_TRUE(v.vm().claudeHandoff().companion());
  // Just past the switch at 0.14 s: the compact layout starts there, as a new screen would,
  // although the screen is still the result.
  v.run(0.15);
  EXPECT_TRUE(v.view->compact());
  v.settle();
  EXPECT_EQ(v.windowWidth(), 320);
  EXPECT_FALSE(v.headerShown());
  EXPECT_TRUE(v.view->titleBar()->isVisibleTo(v.view.get()));
  EXPECT_EQ(v.view->titleBar()->title(), "Finish in Claude Desktop");
  // Docked 20 px inside the top-left corner of the visible area.
  EXPECT_EQ(v.parts.window->current.topLeft(), QPointF(20, 45));
  EXPECT_TRUE(companion::companionLayout(v.view->screenView()));

  // The next screen change leaves the compact layout, whatever the widths (a Premiere lacks its
  // multi-camera shortcuts, so the multi-camera screen stays).
  v.rig.daemon->replies[kShortcuts] = {FakeDaemon::Reply(
      json{{"installs", {record("Premiere", "/Applications/Premiere.app", notReady(), 5)}}})};
  v.vm().setScreen(S::multicamSetup);
  v.run(0.15);
  EXPECT_FALSE(v.view->compact());
  EXPECT_EQ(v.view->shown(), S::multicamSetup);
  v.settle();
  EXPECT_EQ(v.windowWidth(), 560);
  EXPECT_TRUE(v.headerShown());
  EXPECT_FALSE(v.view->titleBar()->isVisibleTo(v.view.get()));
  // The title follows the screen even while the title bar is hidden.
  EXPECT_EQ(v.view->titleBar()->title(), "Set Up Multi-Cam");
}

TEST(InstallerView, CompanionTurningOffChangesNothing) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::result, .state = InstallationState::installed("")});
  v.vm().claudeHandoff().openClaudeDesktop();
  v.settle();
  ASSERT_TRUE(v.view->compact());
  // Counted after the move into the compact layout has settled. An equal count at the end then
  // means that the window got no further call at all, not even one that repeats its present frame.
  const auto calls = v.parts.window->calls.size();
  // A screen assignment of the same screen is no change either.
  v.vm().setScreen(S::result);
  v.settle();
  EXPECT_TRUE(v.view->compact());
  EXPECT_EQ(v.parts.window->calls.size(), calls);
}

// The confirmation widget exists as soon as the flag is set, and its fade takes between 0.1 and
// 0.21 s in either direction.
TEST(InstallerView, ConfirmationFadesInAndOutAndOnlyUninstallUninstalls) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v;
  EXPECT_EQ(v.view->confirmation(), nullptr);
  v.vm().setConfirmingUninstall(true);
  ASSERT_NE(v.view->confirmation(), nullptr);
  v.run(0.1);
  EXPECT_GT(v.view->confirmationOpacity(), 0);
  EXPECT_LT(v.view->confirmationOpacity(), 1);
  v.run(0.11);
  EXPECT_DOUBLE_EQ(v.view->confirmationOpacity(), 1);
  EXPECT_EQ(v.view->confirmation()->geometry(), v.view->rect());

  // Cancel: closes, and fades away.
  click(v.view->confirmation()->cancelButton());
  EXPECT_FALSE(v.vm().confirmingUninstall());
  v.run(0.1);
  // The flag is already false, but the widget lives until its fade-out ends and confirmation()
  // turns null only then. A pointer to it must not be kept across that time.
  ASSERT_NE(v.view->confirmation(), nullptr);
  v.run(0.11);
  EXPECT_EQ(v.view->confirmation(), nullptr);
  EXPECT_EQ(v.rig.runner->uninstalls, 0);

  // Uninstall: closes it and starts the uninstall.
  v.vm().setConfirmingUninstall(true);
  v.run(0.25);
  click(v.view->confirmation()->uninstallButton());
  EXPECT_EQ(v.rig.runner->uninstalls, 1);
  EXPECT_EQ(v.vm().state(), InstallationState::uninstalling());
  // Uninstalling changes the screen through the same cross-fade, so running is shown only after
  // the switch at 0.14 s.
  v.run(0.15);
  EXPECT_EQ(v.view->shown(), S::running);
  EXPECT_FALSE(v.view->stepIndicator()->isVisibleTo(v.view.get()));  // no step while uninstalling
  v.settle();
  EXPECT_EQ(v.view->confirmation(), nullptr);
}

// With the confirmation over the window, Tab goes round its two buttons only, and Space presses
// the one it is on; Return still does nothing.
TEST(InstallerView, TabStaysInTheConfirmation) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::welcome});
  v.view->activateWindow();
  // Without an active window QApplication::focusWidget() may be null, and the key clicks below are
  // sent to whatever it returns.
  ASSERT_TRUE(QTest::qWaitForWindowActive(v.view.get()));
  v.vm().setConfirmingUninstall(true);
  v.run(0.25);
  UninstallConfirmation* c = v.view->confirmation();
  ASSERT_NE(c, nullptr);
  // The confirmation itself takes the focus, not one of its buttons, so the first Tab lands on
  // Cancel.
  ASSERT_TRUE(c->hasFocus());
  std::vector<QWidget*> visited;
  // Five Tabs go past the last button twice. Had the focus leaked to the welcome screen behind,
  // one of its widgets would appear in the list.
  for (int i = 0; i < 5; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  const std::vector<QWidget*> expected{c->cancelButton(), c->uninstallButton(), c->cancelButton(),
                                       c->uninstallButton(), c->cancelButton()};
  EXPECT_EQ(visited, expected);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), c->uninstallButton());
  // The focus is on Uninstall here, the one place where a Return that pressed the button would do
  // harm.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(v.rig.runner->uninstalls, 0);
  // From Uninstall back to Cancel, so that the Space below cancels.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);  // Cancel
  EXPECT_FALSE(v.vm().confirmingUninstall());
  EXPECT_EQ(v.rig.runner->uninstalls, 0);
}

TEST(InstallerView, ConfirmationAskedForAtTheStartShowsAtOnce) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  // The flag has to be set before the view is constructed, so the rig and its parts are put
  // together by hand here. The clock is never run, so an opacity of 1 means that there was no
  // fade.
  rig.vm->setConfirmingUninstall(true);
  ViewParts parts(rig.clock());
  InstallerView view(*rig.vm, parts.make());
  ASSERT_NE(view.confirmation(), nullptr);
  EXPECT_DOUBLE_EQ(view.confirmationOpacity(), 1);
}

TEST(InstallerView, ResultQuitGoesToTheQuitPath) {
  TOVRIN_OFFSCREEN_APP();
  ViewRig v({.screen = S::result, .state = InstallationState::uninstalled("")});
  auto* result = qobject_cast<ResultScreen*>(v.view->screenView());
  ASSERT_NE(result, nullptr);
  ASSERT_NE(result->resultButton(), nullptr);
  // This button is counted in quits, apart from the dones of the onboarding screen's closing fade.
  click(result->resultButton());
  EXPECT_EQ(v.parts.quits, 1);
}

}  // namespace
}  // namespace tovrin::installer
