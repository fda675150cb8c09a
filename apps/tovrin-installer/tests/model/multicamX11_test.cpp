// The multi-camera setup against the stand-in daemon and the stand-in editor on a private X
// server: which installations lack shortcuts, the editor opened from its bundle, and its
// Keyboard Shortcuts dialog seen when the daemon makes the stand-in open it (as a Qt modal
// dialog, and as a plain dialog of the kind other toolkits make).
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "MulticamSetup.h"
#include "StandinDaemon.h"
#include "desktop/workspace.h"
#include "desktop/x11WindowSystem.h"
#include "harness.h"
#include "qtTestSupport.h"
#include "standinEditor.h"
#include "xsession.h"

using namespace tovrin;
using namespace tovrin::installer;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(MulticamSetupX11, OpensTheEditorAndSeesItsShortcutDialog) {
  if (!tovrin::test::qtApp("offscreen")) GTEST_SKIP() << "Qt runs on another platform";
  tovrin::test::XSession session;
  if (!session.ok()) GTEST_SKIP() << "no X server: " << session.error();
  ::setenv("DISPLAY", session.display().c_str(), 1);

  // USR1: the stand-in's Qt modal dialog; USR2: its dialog as other toolkits make theirs (type
  // dialog, transient for the editor, no modal state). Both count as the dialog showing.
  for (const char* signal : {"USR1", "USR2"}) {
    SCOPED_TRACE(signal);
    tovrin::test::TempDir dir;
    const std::string identifier =
        "com.adobe.PremierePro.test" + std::to_string(::getpid()) + "." + signal;
    // The editor the setup opens ends with the round, whatever happens in it.
    struct EndsWithTheRound {
      std::string identifier;
      ~EndsWithTheRound() {
        for (const auto& p : desktop::systemWorkspace().runningPrograms())
          if (p.bundleIdentifier == identifier) ::kill(p.pid, SIGTERM);
      }
    } ends{identifier};
    const std::string appPath = tovrin::test::copyEditorBundle(dir.path(), "Adobe Premiere Pro 2025", identifier);
    auto record = [&](bool connected) {
      return json{{"name", "Adobe Premiere Pro 2025"}, {"appPath", appPath}, {"channel", "release"},
                  {"connected", connected}, {"missing", {{"enable", true}, {"cameras", {1, 2}}}}};
    };
    auto ready = json{{"name", "Other"}, {"appPath", "/Applications/Other.app"}, {"channel", "beta"},
                      {"connected", true}, {"missing", {{"enable", false}, {"cameras", json::array()}}}};
    standin::StandinDaemon daemon(json{{"methods", {{"premiere.multicamShortcuts",
                                                     {{{"result", {{"installs", {ready, record(false)}}}}}}}}}});
    ASSERT_TRUE(daemon.listen(0));

    MulticamSetup setup(MulticamSetup::Services{
        makeDaemonCalling(ui::systemClock(), daemon.port()),
        {desktop::systemWindowSystem(), desktop::systemWorkspace(), ui::systemClock()}});
    auto refresh = setup.refresh();
    ASSERT_TRUE(tovrin::test::eventually([&] { return refresh.done(); }, 10));
    ASSERT_EQ(setup.pending().size(), 1u);
    EXPECT_EQ(setup.pending()[0].appPath, appPath);

    setup.open(setup.pending()[0]);
    EXPECT_TRUE(setup.companion());
    // The editor starts from its bundle and its window is followed.
    ASSERT_TRUE(tovrin::test::eventually([&] { return setup.premiereWindow()->frontWindow().has_value(); }, 20));
    EXPECT_TRUE(tovrin::test::eventually([&] { return setup.screen().has_value(); }, 5));
    EXPECT_FALSE(setup.opened());

    // Now the daemon reaches it; asked to open the dialog, it makes the editor open it.
    daemon.setScenario(json{{"methods",
                             {{"premiere.multicamShortcuts", {{{"result", {{"installs", {ready, record(true)}}}}}}},
                              {"premiere.openKeyboardShortcuts", {{{"signalApp", signal}, {"result", {{"opened", true}}}}}}}}});
    ASSERT_TRUE(tovrin::test::eventually([&] { return setup.opened().has_value(); }, 15));
    EXPECT_EQ(setup.opened(), true);
    EXPECT_EQ(daemon.callCount("premiere.openKeyboardShortcuts"), 1u);
    EXPECT_EQ(setup.premiereWindow()->frontWindow()->layer, desktop::modalPanelLayer());
    setup.stop();
  }
}
