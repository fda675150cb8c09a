// The onboarding screen live, as the installer shows it: a window of its own under a private X
// server with a window manager, shot to a PNG; Return fades it out and ends the program.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "childProgram.h"
#include "harness.h"
#include "windowSearch.h"
#include "xsession.h"

namespace {

using tovrin::test::runOnDisplay;
using tovrin::test::XSession;

using Geometry = tovrin::test::WindowGeometry;
using tovrin::test::windowGeometry;

TEST(OnboardingScreenX11, LiveShotAndReturnEnds) {
  XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  tovrin::test::Program host;
  const char* program = std::getenv("TOVRIN_TOOL_ONBOARDING_SCREEN_HOST");
  ASSERT_TRUE(program);
  ASSERT_TRUE(host.start(program, {}, {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}}));
  const std::string id = tovrin::test::findWindow(x.display(), {.name = "^Tovrin Installer$", .onlyVisible = true});
  ASSERT_FALSE(id.empty());
  Geometry g;  // read again while the window manager still takes in the new window
  tovrin::test::eventually([&] {
    g = windowGeometry(x.display(), id);
    return g.width == 720 && g.height > 500;
  }, 10, 0.05);
  EXPECT_EQ(g.width, 720);
  EXPECT_GT(g.height, 500);
  // Let the illustration run into its first steps, then shoot the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  const std::string png = std::string(TOVRIN_PNG_DIR) + "/onboarding-screen-x11.png";
  runOnDisplay(x.display(), "import", {"-window", id, png});
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.width(), 720);
  // The Done button, lavender, centred 30 px above the bottom edge plus half its height; the
  // stage's outline across the top of the illustration.
  const QColor button = shot.pixelColor(360 - 70, shot.height() - 30 - 8);
  EXPECT_LT(std::abs(button.red() - 196) + std::abs(button.green() - 162) + std::abs(button.blue() - 255), 30)
      << button.name().toStdString();

  runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", id});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runOnDisplay(x.display(), "xdotool", {"key", "Return"});
  EXPECT_EQ(host.wait(5), 0) << host.errorOutput();
}

}  // namespace
