// The screens in real windows on a private X server with a window manager, read back from the
// server: on X11 Qt paints no child with a graphics effect of its own (a primary button's glow,
// a status mark) inside a parent whose opacity effect stands at exactly 1, which offscreen
// rendering never shows. Pictures go to <build>/ui-shots/installer-screens-live/.
#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>

#include "screens/AccessibilityScreen.h"
#include "screens/AgentRow.h"
#include "screens/AgentsScreen.h"
#include "screens/ResultScreen.h"
#include "screens/WelcomeScreen.h"
#include "screenTestSupport.h"
#include "widgets/GlowingBear.h"
#include "widgets/StatusMark.h"
#include "xsession.h"

namespace tovrin::installer {
namespace {

using namespace test;

// The window as the X server holds it.
QImage fromServer(HostWindow& host, const QString& name) {
  host.fit();
  tovrin::test::pumpEvents(0.3);
  const QImage im = host.screen()->screen()->grabWindow(host.winId()).toImage().convertToFormat(QImage::Format_ARGB32);
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/installer-screens-live");
  QDir().mkpath(dir);
  im.save(dir + "/" + name + ".png");
  return im;
}

QColor at(const QImage& im, QWidget* host, QWidget* w, QPoint offset = {}) {
  const QPoint p = w->mapTo(host, w->rect().center() + offset);
  return im.pixelColor(p);
}

TEST(ScreensOnX11, ButtonsMarksAndGlowsPaintInRealWindows) {
  tovrin::test::XSession session;
  if (!session.ok()) GTEST_SKIP() << "no X server: " << session.error();
  if (!tovrin::test::qtApp("xcb", session.display())) GTEST_SKIP() << "Qt runs on another platform";

  {
    // The welcome screen mid-entrance (opacity effects below 1) and at rest (switched off).
    Rig rig;
    HostWindow host;
    auto* screen = host.place(new WelcomeScreen(*rig.vm));
    host.showActive();
    rig.run(0.2);
    fromServer(host, "welcome-entrance");
    rig.run(2);
    const QImage im = fromServer(host, "welcome");
    EXPECT_TRUE(near(at(im, &host, screen->getStartedButton(), QPoint(-60, 0)), Theme::lavender, 12))
        << str(at(im, &host, screen->getStartedButton(), QPoint(-60, 0)));
    EXPECT_FALSE(near(at(im, &host, screen->bear()), at(im, &host, screen->bear(), QPoint(-100, 0)), 20))
        << "the bear is drawn";
  }
  {
    Rig rig({.screen = InstallerScreen::selectAgents});
    HostWindow host({.header = true, .step = 1});
    auto* screen = host.place(new AgentsScreen(*rig.vm));
    host.showActive();
    const QImage im = fromServer(host, "agents");
    EXPECT_TRUE(near(at(im, &host, screen->installButton(), QPoint(-50, 0)), Theme::lavender, 12));
    EXPECT_TRUE(near(at(im, &host, screen->rows()[1]->checkCircle(), QPoint(-6, 4)), Theme::lavender, 12))
        << "a ticked circle";
  }
  {
    // The permission arriving: the swap's fades, then its end at rest.
    Rig rig({.screen = InstallerScreen::accessibility, .state = InstallationState::installed(""), .granted = false});
    HostWindow host({.header = true, .step = 3});
    auto* screen = host.place(new AccessibilityScreen(*rig.vm));
    host.showActive();
    rig.vm->requestAccessibility();
    rig.access->trusted = true;
    rig.run(0.31 + 0.08);
    fromServer(host, "accessibility-swapping");
    rig.run(2);
    const QImage im = fromServer(host, "accessibility-ready");
    EXPECT_TRUE(near(at(im, &host, screen->nextButton(), QPoint(-50, 0)), Theme::lavender, 12));
    EXPECT_TRUE(near(at(im, &host, screen->mark(), QPoint(-18, -14)), Theme::lavender, 12)) << "the done disc";
  }
  {
    Rig rig({.screen = InstallerScreen::result, .state = InstallationState::failed("Error: <b>x</b>\nline 2")});
    HostWindow host({.header = true});
    auto* screen = host.place(new ResultScreen(*rig.vm));
    host.showActive();
    const QImage im = fromServer(host, "failed");
    EXPECT_TRUE(near(at(im, &host, screen->tryAgainButton(), QPoint(-50, 0)), Theme::lavender, 12));
  }
}

}  // namespace
}  // namespace tovrin::installer
