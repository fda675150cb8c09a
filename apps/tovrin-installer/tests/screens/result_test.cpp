// The result screen's layouts (with the Claude Desktop step), the failure text as plain text at
// any size, and the uninstall confirmation, on the view model's fakes and the virtual clock.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextDocument>

#include "ClaudeDesktopFinish.h"
#include "screens/ResultScreen.h"
#include "screens/UninstallConfirmation.h"
#include "screens/WelcomeScreen.h"
#include "screenTestSupport.h"
#include "widgets/StatusMark.h"

namespace tovrin::installer {
namespace {

using namespace test;
using Kind = InstallationState::Kind;
using nlohmann::json;

struct ResultRig {
  Rig rig;
  GlowFactory glows{rig.clock(), {}, {}};
  std::shared_ptr<RecordingLevelHost> level = std::make_shared<RecordingLevelHost>();
  HostWindow host;
  ResultScreen* screen = nullptr;
  explicit ResultRig(Rig::Options o, HostWindow::Options h = {}) : rig(o), host(h) {
    screen = host.place(new ResultScreen(*rig.vm, [this] {
      return handoff::ClaudeDesktopFinish::Parts{glows(), level};
    }));
    host.showActive();
  }
};

TEST(ResultScreen, EachEndHasItsLayout) {
  TOVRIN_OFFSCREEN_APP();
  struct Case {
    const char* name;
    InstallationState state;
    AgentHostSet selected;
    ResultScreen::Layout layout;
    QStringList texts;  // empty: not checked
  };
  const Case cases[] = {
      {"installed", InstallationState::installed("ok"), {AgentHost::cursor}, ResultScreen::Layout::result,
       {"Tovrin is installed", "Next"}},
      {"uninstalled", InstallationState::uninstalled(""), {AgentHost::claudeDesktop}, ResultScreen::Layout::result,
       {"Tovrin was removed", "Restart Premiere and your agent applications to finish detaching Tovrin.", "Done"}},
      {"failed", InstallationState::failed("boom"), {AgentHost::claudeDesktop}, ResultScreen::Layout::failure,
       {"The operation could not be completed", "Quit", "Try Again"}},
      {"installed for Claude Desktop", InstallationState::installed(""), {AgentHost::claudeDesktop, AgentHost::cursor},
       ResultScreen::Layout::claudeDesktop, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultRig r({.screen = InstallerScreen::result, .state = c.state, .detected = c.selected});
    EXPECT_EQ(r.screen->layout(), c.layout);
    if (!c.texts.isEmpty()) {
      EXPECT_EQ(visibleTexts(r.screen), c.texts);
    }
    if (c.layout == ResultScreen::Layout::claudeDesktop) {
      ASSERT_TRUE(r.screen->claudeDesktopFinish());
      EXPECT_TRUE(r.screen->claudeDesktopFinish()->isVisible());
      EXPECT_FALSE(shows(r.screen, "Tovrin is installed"));
      EXPECT_TRUE(shows(r.screen, "One More Step"));
      EXPECT_EQ(r.screen->mark(), nullptr);
    } else {
      EXPECT_EQ(r.screen->claudeDesktopFinish(), nullptr);
      EXPECT_EQ(r.screen->mark()->kind(),
                c.layout == ResultScreen::Layout::failure ? StatusMark::Kind::problem : StatusMark::Kind::done);
    }
  }
}

TEST(ResultScreen, NextShowsTheNextStepOnceAndDoneAsksToQuit) {
  TOVRIN_OFFSCREEN_APP();
  {
    ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::installed("")});
    r.rig.daemon->replies["premiere.multicamShortcuts"] = {FakeDaemon::Reply(json{{"installs", json::array()}}, 0.2)};
    pressReturn(&r.host);
    pressReturn(&r.host);  // while the daemon is asked: no second refresh
    r.rig.run(1);
    EXPECT_EQ(r.rig.daemon->count("premiere.multicamShortcuts"), 1u);
    EXPECT_EQ(r.rig.vm->screen(), InstallerScreen::onboarding);
  }
  {
    ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::uninstalled("")});
    QSignalSpy quit(r.screen, &ResultScreen::quitRequested);
    pressReturn(&r.host);
    EXPECT_EQ(quit.count(), 1);
    EXPECT_EQ(r.rig.daemon->calls.size(), 0u);
  }
}

TEST(ResultScreen, TheClaudeDesktopStepFinishesIntoTheNextStep) {
  TOVRIN_OFFSCREEN_APP();
  ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::installed(""),
               .detected = {AgentHost::claudeDesktop}});
  r.rig.daemon->replies["premiere.multicamShortcuts"] = {FakeDaemon::Reply(json{{"installs", json::array()}})};
  handoff::ClaudeDesktopFinish* finish = r.screen->claudeDesktopFinish();
  ASSERT_TRUE(finish);
  EXPECT_FALSE(finish->companionLayout());
  // The root view turns the companion layout on: the step follows the flag this screen sees.
  companion::setCompanionLayout(&r.host, true);
  EXPECT_TRUE(finish->companionLayout());
  companion::setCompanionLayout(&r.host, false);
  EXPECT_FALSE(finish->companionLayout());
  // The same step for as long as its layout stays (it keeps its own progress).
  r.rig.vm->setSelectedHosts({AgentHost::claudeDesktop, AgentHost::devin});
  EXPECT_EQ(r.screen->claudeDesktopFinish(), finish);

  finish->finish();  // no glow showing: at once
  r.rig.run(1);
  EXPECT_EQ(r.rig.daemon->count("premiere.multicamShortcuts"), 1u);
  EXPECT_EQ(r.rig.vm->screen(), InstallerScreen::onboarding);
}

TEST(ResultScreen, TheFailureTextIsShownWholeAsPlainText) {
  TOVRIN_OFFSCREEN_APP();
  const QString markup = "<b>x</b>\nline2 <img src=\"file:///etc/passwd\"> &amp; <a href=\"x\">link</a>";
  ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::failed(markup)});
  QPlainTextEdit* view = r.screen->messageView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->toPlainText(), markup);
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_TRUE(view->textInteractionFlags() & Qt::TextSelectableByMouse);
  EXPECT_TRUE(view->font().fixedPitch());
  EXPECT_EQ(view->font().pixelSize(), 11);
  // Short: no taller than the text (two lines and the padding), no scroll bar.
  EXPECT_LT(r.screen->messageBox()->height(), 80);
  EXPECT_FALSE(view->verticalScrollBar()->isVisible()) ;
  // Selectable and copyable as it is.
  view->selectAll();
  EXPECT_EQ(view->textCursor().selectedText().replace(QChar::ParagraphSeparator, '\n'), markup);
  // Return (even with the focus in the text) tries again.
  view->setFocus();
  pressReturn(&r.host);
  EXPECT_EQ(r.rig.vm->state().kind, Kind::idle);
  EXPECT_EQ(r.rig.vm->screen(), InstallerScreen::selectAgents);
  // Fading out toward the agent screen, it does not turn into "Tovrin is installed".
  EXPECT_EQ(r.screen->layout(), ResultScreen::Layout::failure);
  EXPECT_FALSE(shows(r.screen, "Tovrin is installed"));
}

TEST(ResultScreen, LongAndBrokenOutputScrollsInsideTheBox) {
  TOVRIN_OFFSCREEN_APP();
  // 1 MiB on one line without spaces; many lines; the runner's replacement characters from
  // invalid UTF-8 with control characters.
  const QString big = QString(1 << 20, QLatin1Char('x'));
  QString lines;
  for (int i = 0; i < 400; ++i) lines += QStringLiteral("==> step %1 of a long log\n").arg(i);
  const QString broken = QStringLiteral("ok \uFFFD\uFFFD end\ttab\x01\x7f") + QString(300, QChar(0x2603));
  for (const QString& message : {big, lines, broken}) {
    ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::failed(message)});
    QPlainTextEdit* view = r.screen->messageView();
    EXPECT_EQ(view->toPlainText(), message);
    EXPECT_LE(r.screen->messageBox()->height(), ResultScreen::kMessageMaxHeight);
    EXPECT_EQ(r.screen->messageBox()->width(), r.screen->width()) << "as wide as offered";
    const bool scrolls = message.size() > 2000;
    EXPECT_EQ(r.screen->messageBox()->height() == ResultScreen::kMessageMaxHeight, scrolls);
    EXPECT_EQ(view->verticalScrollBar()->maximum() > 0, scrolls);
    // Wrapped, never wider than the box: nothing to scroll sideways.
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0);
    // The buttons stay on screen below it.
    EXPECT_TRUE(r.screen->tryAgainButton()->isVisible());
    const int bottom = r.screen->tryAgainButton()->mapTo(&r.host, QPoint(0, r.screen->tryAgainButton()->height())).y();
    EXPECT_LE(bottom, r.host.height());
  }
}

TEST(ResultScreen, QuitAsksTheApplication) {
  TOVRIN_OFFSCREEN_APP();
  ResultRig r({.screen = InstallerScreen::result, .state = InstallationState::failed("x")});
  QSignalSpy quit(r.screen, &ResultScreen::quitRequested);
  click(r.screen->quitButton());
  EXPECT_EQ(quit.count(), 1);
  EXPECT_EQ(r.rig.vm->state().kind, Kind::failed);
}

struct ConfirmRig {
  Rig rig;
  HostWindow host;
  WelcomeScreen* welcome = nullptr;
  UninstallConfirmation* confirm = nullptr;
  int cancels = 0;
  ConfirmRig() {
    welcome = host.place(new WelcomeScreen(*rig.vm));
    host.showActive();
    rig.run(2);
    confirm = new UninstallConfirmation([this] {
      ++cancels;
      rig.vm->setConfirmingUninstall(false);
    }, [this] { rig.vm->uninstall(); }, &host);
    confirm->show();
    rig.vm->setConfirmingUninstall(true);
  }
};

TEST(UninstallConfirmation, CoversTheWindowAndAsks) {
  TOVRIN_OFFSCREEN_APP();
  ConfirmRig c;
  EXPECT_EQ(c.confirm->geometry(), c.host.rect());
  EXPECT_EQ(c.confirm->card()->width(), UninstallConfirmation::kCardWidth);
  EXPECT_NEAR(c.confirm->card()->geometry().center().x(), c.host.width() / 2.0, 1);
  EXPECT_EQ(visibleTexts(c.confirm), (QStringList{"Uninstall Tovrin?",
                                                  "This removes the Tovrin runtime, plugin, and skills you installed.",
                                                  "Cancel", "Uninstall"}));
  // The backdrop darkens the window: black at 45 % over it.
  const QImage over = c.host.shot();
  c.confirm->hide();
  const QImage under = c.host.shot();
  c.confirm->show();
  for (QPoint at : {QPoint(4, 4), QPoint(4, over.height() - 4), QPoint(over.width() - 4, over.height() / 2)})
    EXPECT_TRUE(near(over.pixelColor(at), QColor::fromRgbF(under.pixelColor(at).redF() * 0.55f,
                                                            under.pixelColor(at).greenF() * 0.55f,
                                                            under.pixelColor(at).blueF() * 0.55f), 2))
        << str(over.pixelColor(at)) << " over " << str(under.pixelColor(at));
  // The card: the window's top colour inside its edge.
  const QRect card = c.confirm->card()->geometry();
  EXPECT_TRUE(near(over.pixelColor(card.left() + 30, card.top() + 6), Theme::backgroundTop, 2));
  // It follows the window's size.
  c.host.setFixedHeight(c.host.height() + 40);
  EXPECT_EQ(c.confirm->geometry(), c.host.rect());
}

TEST(UninstallConfirmation, OnlyTheUninstallButtonUninstalls) {
  TOVRIN_OFFSCREEN_APP();
  {
    ConfirmRig c;
    // Return does nothing: neither Uninstall nor Get Started beneath.
    pressReturn(&c.host);
    EXPECT_EQ(c.rig.runner->uninstalls, 0);
    EXPECT_EQ(c.rig.vm->screen(), InstallerScreen::welcome);
    EXPECT_EQ(c.cancels, 0);
    c.welcome->getStartedButton()->setFocus();  // even with the focus beneath
    pressReturn(&c.host);
    EXPECT_EQ(c.rig.vm->screen(), InstallerScreen::welcome);
    // Escape cancels.
    QTest::keyClick(&c.host, Qt::Key_Escape);
    EXPECT_EQ(c.cancels, 1);
    EXPECT_FALSE(c.rig.vm->confirmingUninstall());
  }
  {
    ConfirmRig c;
    // A click on the dimmed area cancels; one on the card does not.
    QTest::mouseClick(c.confirm, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(c.cancels, 1);
    QTest::mouseClick(c.confirm->card(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    EXPECT_EQ(c.cancels, 1);
    click(c.confirm->cancelButton());
    EXPECT_EQ(c.cancels, 2);
    EXPECT_EQ(c.rig.runner->uninstalls, 0);
  }
  {
    ConfirmRig c;
    click(c.confirm->uninstallButton());
    EXPECT_EQ(c.rig.runner->uninstalls, 1);
    EXPECT_FALSE(c.rig.vm->confirmingUninstall());
    EXPECT_EQ(c.rig.vm->state().kind, Kind::uninstalling);
    EXPECT_EQ(c.cancels, 0);
  }
}

}  // namespace
}  // namespace tovrin::installer
