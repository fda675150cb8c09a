// The installing and accessibility screens on the view model's fakes and the virtual clock.
#include <gtest/gtest.h>

#include "screens/AccessibilityScreen.h"
#include "screens/InstallingScreen.h"
#include "screenTestSupport.h"
#include "widgets/StatusMark.h"

namespace tovrin::installer {
namespace {

using namespace test;

// Apart from the locale test, each test here builds a Rig with a starting screen and state, places
// one real screen over its view model in a HostWindow, and reads back the texts, marks and buttons
// a user would see. Changes enter through the view model or the fake access object. rig.run then
// steps virtual time so that polls, the uninstall and the face swap take effect before the checks.
TEST(InstallingScreen, NamesTheChosenApplicationsInTableOrder) {
  TOVRIN_OFFSCREEN_APP();
  struct Case {
    AgentHostSet hosts;
    InstallationState state;
    const char* title;
    const char* detail;
  };
  // The expected names don't follow the order written in the sets: {cursor, claude} must read
  // "Claude Code and Cursor". The last row also carries hosts, but while removing, the detail is
  // one fixed sentence that names none of them.
  const Case cases[] = {
      {{AgentHost::cursor, AgentHost::claude}, InstallationState::installing(), "Installing Tovrin",
       "Setting up Claude Code and Cursor"},
      {{AgentHost::devin}, InstallationState::installing(), "Installing Tovrin", "Setting up Devin"},
      // en_US puts a comma before the conjunction (checked on this Qt).
      {{AgentHost::vscode, AgentHost::codex, AgentHost::claudeDesktop}, InstallationState::installing(),
       "Installing Tovrin", "Setting up ChatGPT Work/Codex, Claude Desktop, and VS Code / GitHub Copilot"},
      {{AgentHost::devin, AgentHost::claude}, InstallationState::uninstalling(), "Removing Tovrin",
       "Taking Tovrin off this Mac."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    Rig rig({.screen = InstallerScreen::running, .state = c.state, .detected = c.hosts});
    HostWindow host;
    auto* screen = host.place(new InstallingScreen(*rig.vm));
    host.showActive();
    // Comparing the whole list also fails on an extra or reordered text, not just on a wrong one.
    EXPECT_EQ(visibleTexts(screen), (QStringList{c.title, c.detail, "This only takes a moment."}));
    EXPECT_EQ(screen->mark()->kind(), StatusMark::Kind::working);
  }
}

TEST(InstallingScreen, JoinsTheNamesTheEnglishWayWhateverTheLocale) {
  TOVRIN_OFFSCREEN_APP();
  // A default-constructed QLocale copies the current default, which the loop below replaces for
  // the whole process.
  const QLocale before;
  // German and French join lists with "und" and "et", so a join that followed the default locale
  // would show up here.
  for (const QLocale& locale : {QLocale::c(), QLocale(QStringLiteral("de_DE")), QLocale(QStringLiteral("fr_FR"))}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    EXPECT_EQ(InstallingScreen::settingUpText({AgentHost::codex, AgentHost::claude}),
              "Setting up ChatGPT Work/Codex and Claude Code");
    EXPECT_EQ(InstallingScreen::settingUpText({AgentHost::cursor, AgentHost::codex, AgentHost::devin}),
              "Setting up ChatGPT Work/Codex, Cursor, and Devin");
  }
  // Without this, later tests in the same process would run under fr_FR, the last locale of the
  // loop. A failed EXPECT doesn't leave the test, so the line is still reached then.
  QLocale::setDefault(before);
}

TEST(InstallingScreen, FollowsTheStateAsItChanges) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({.screen = InstallerScreen::selectAgents, .detected = {AgentHost::cursor}});
  HostWindow host;
  auto* screen = host.place(new InstallingScreen(*rig.vm));
  host.showActive();
  // Nothing is running yet at this point, and the screen already carries the installing title.
  EXPECT_EQ(screen->titleText()->text(), "Installing Tovrin");
  // The texts must change within this call: virtual time isn't stepped before the next check.
  rig.vm->uninstall();
  EXPECT_EQ(visibleTexts(screen), (QStringList{"Removing Tovrin", "Taking Tovrin off this Mac.", "This only takes a moment."}));
  // The uninstall ends and the window moves to the result: fading out, the screen still says
  // what it was doing.
  rig.run(2);
  // An ASSERT, because the title check below only means something once the state has really left
  // uninstalling.
  ASSERT_EQ(rig.vm->state().kind, InstallationState::Kind::uninstalled);
  EXPECT_EQ(screen->titleText()->text(), "Removing Tovrin");
  // An install: its texts, with the selection read afresh.
  rig.vm->setSelectedHosts({AgentHost::codex, AgentHost::cursor});
  rig.vm->install();
  EXPECT_EQ(screen->titleText()->text(), "Installing Tovrin");
  EXPECT_EQ(screen->detailText()->text(), "Setting up ChatGPT Work/Codex and Cursor");
}

TEST(AccessibilityScreen, WaitingAndGrantedFaces) {
  TOVRIN_OFFSCREEN_APP();
  const auto& english = englishStrings();
  for (bool granted : {false, true}) {
    SCOPED_TRACE(granted ? "granted" : "waiting");
    Rig rig({.screen = InstallerScreen::accessibility, .state = InstallationState::installed(""), .granted = granted});
    HostWindow host({.header = true, .step = 3});
    auto* screen = host.place(new AccessibilityScreen(*rig.vm));
    host.showActive();
    EXPECT_EQ(screen->mark()->kind(), granted ? StatusMark::Kind::done : StatusMark::Kind::waiting);
    // The granted face has three texts against five while waiting: the explanation and the Allow
    // button go, and Next stays in both.
    const QStringList expected =
        granted ? QStringList{english["accessibility.permission.heading.granted"], english["accessibility.permission.ready"],
                              english["accessibility.permission.next"]}
                : QStringList{english["accessibility.permission.heading"], english["accessibility.permission.title"],
                              english["accessibility.permission.detail"], english["accessibility.permission.allow"],
                              english["accessibility.permission.next"]};
    EXPECT_EQ(visibleTexts(screen), expected);
    // A text starting with this prefix would be a raw key shown in place of its wording.
    for (const QString& t : visibleTexts(screen)) EXPECT_FALSE(t.startsWith("accessibility.")) << t.toStdString();
    EXPECT_EQ(screen->allowButton() != nullptr, !granted);
    EXPECT_EQ(screen->nextButton()->isEnabled(), granted);
    // Return moves on only when granted.
    pressReturn(&host);
    // While waiting, Next is disabled, so the same key press must leave the view model where it
    // is.
    EXPECT_EQ(rig.vm->screen(), granted ? InstallerScreen::result : InstallerScreen::accessibility);
  }
}

TEST(AccessibilityScreen, AllowAsksOncePerClickAndTheGrantSwapsTheFace) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({.screen = InstallerScreen::accessibility, .state = InstallationState::installed(""), .granted = false});
  HostWindow host;
  auto* screen = host.place(new AccessibilityScreen(*rig.vm));
  host.showActive();
  // Mapped into the screen's coordinates, so it can be compared with the positions taken during
  // and after the swap.
  const QPoint nextBefore = screen->nextButton()->mapTo(screen, QPoint(0, 0));
  click(screen->allowButton());
  EXPECT_EQ(rig.access->requests, 1);
  click(screen->allowButton());
  EXPECT_EQ(rig.access->requests, 2);
  // Kept only to compare addresses later; the old mark is gone by the end of the swap, so it must
  // not be dereferenced after that.
  StatusMark* waiting = screen->mark();

  // The helper reports the permission at the next poll: the face swaps on the spring.
  rig.access->trusted = true;
  // Long enough for a poll to notice the grant, short enough that the swap is still under way.
  rig.run(0.31);
  ASSERT_EQ(rig.vm->accessibilityGranted(), true);
  EXPECT_TRUE(screen->granted());
  EXPECT_TRUE(screen->swapping());
  // The accessors already describe the new face while the swap is running: Allow is null, Next is
  // enabled and the mark is the new one.
  EXPECT_EQ(screen->allowButton(), nullptr);
  EXPECT_TRUE(screen->nextButton()->isEnabled());
  EXPECT_EQ(screen->mark()->kind(), StatusMark::Kind::done);
  EXPECT_NE(screen->mark(), waiting) << "a new mark comes in";
  rig.run(0.1);
  host.fit();
  // Strictly between 0.6 and 1 shows the new mark caught part-way through growing in.
  EXPECT_GT(screen->mark()->presentationScale(), 0.6);
  EXPECT_LT(screen->mark()->presentationScale(), 1);
  const int midX = screen->nextButton()->mapTo(screen, QPoint(0, 0)).x();
  EXPECT_LT(midX, nextBefore.x()) << "Next slides toward the centre";
  rig.run(1.5);
  host.fit();
  EXPECT_FALSE(screen->swapping());
  EXPECT_DOUBLE_EQ(screen->mark()->presentationScale(), 1);
  EXPECT_FALSE(screen->detailGroup()->isVisible());
  // Next ends centred, alone in its row.
  const QRect next(screen->nextButton()->mapTo(screen, QPoint(0, 0)), screen->nextButton()->size());
  // QRect::center rounds down to whole pixels: a button 100 wide at x = 0 has its centre at 49,
  // not 50. The tolerance absorbs that.
  EXPECT_NEAR(next.center().x(), screen->width() / 2.0, 1.5);
  // findChildren searches the whole tree and counts hidden widgets too, so one result means the
  // old mark was removed, not just hidden.
  EXPECT_EQ(screen->findChildren<StatusMark*>().size(), 1u) << "the old mark is gone";
  pressReturn(&host);
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::result);
}

TEST(AccessibilityScreen, SaysWhyWhenTheHelperCouldNotBeStarted) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({.screen = InstallerScreen::selectAgents});
  // The spaces and the tag-like part have to reach the label's text unchanged.
  rig.access->restartError = "cannot open /home/u/Library/Application Support/Tovrin/input/Tovrin.app <b>x</b>";
  HostWindow host;
  auto* screen = host.place(new AccessibilityScreen(*rig.vm));
  host.showActive();
  // isVisibleTo asks whether the label itself is hidden within the screen, whatever the state of
  // the window around it.
  EXPECT_FALSE(screen->restartErrorText()->isVisibleTo(screen));
  rig.vm->install();
  rig.run(3);
  // The failed restart doesn't hold up the installation: it still arrives at the accessibility
  // step, where the reason is shown.
  ASSERT_EQ(rig.vm->screen(), InstallerScreen::accessibility);
  EXPECT_TRUE(screen->restartErrorText()->isVisibleTo(screen));
  EXPECT_EQ(screen->restartErrorText()->text(), QString::fromStdString(*rig.access->restartError));
}

}  // namespace
}  // namespace tovrin::installer
