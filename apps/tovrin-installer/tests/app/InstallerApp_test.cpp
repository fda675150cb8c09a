// The start-up and its quit rule: one window at 560 × 520 until the first fit, closing or quitting
// while a script runs waits for the script (and the helper restart after it), quitting otherwise
// ends at once; the view model chosen from the command line; the machine's files with the
// system folders below the home folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <filesystem>
#include <fstream>

#include "ClosingFade.h"
#include "CompatibilityCheck.h"
#include "HomeFallbackFileSystem.h"
#include "InstallerApp.h"
#include "PreviewMode.h"
#include "appTestSupport.h"
#include "harness.h"

namespace tovrin::installer {
namespace {

using namespace test;
using S = InstallerScreen;

int visibleWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) n += w->isVisible() && w->isWindow();
  return n;
}

struct AppRig {
  Rig rig;
  ViewParts parts{rig.clock()};
  int terminations = 0;
  std::unique_ptr<InstallerApp> app;

  explicit AppRig(Rig::Options o = {.screen = S::selectAgents}) : rig(o) {
    app = std::make_unique<InstallerApp>(std::move(rig.vm), parts.make(), [this] { ++terminations; });
  }
  InstallerViewModel& vm() { return app->viewModel(); }
  void run(double s) {
    rig.run(s);
    tovrin::test::pumpEvents(0.02);
  }
  void install() {
    vm().setSelectedHosts({AgentHost::claude});
    vm().install();
    ASSERT_EQ(vm().state(), InstallationState::installing());
  }
};

TEST(InstallerApp, OneWindowAt560By520UntilTheFirstFit) {
  TOVRIN_OFFSCREEN_APP();
  AppRig a;
  EXPECT_EQ(a.app->window().size(), QSize(560, 520));
  EXPECT_TRUE(a.app->window().isVisible());
  EXPECT_EQ(a.app->window().windowTitle(), "Tovrin Installer");
  EXPECT_EQ(visibleWindows(), 1);
  EXPECT_EQ(a.app->delegate().viewModel(), &a.vm());
}

TEST(InstallerApp, ClosingDuringAnInstallWaitsForTheScriptAndTheHelperRestart) {
  TOVRIN_OFFSCREEN_APP();
  AppRig a;
  a.rig.access->restartResult = false;
  a.install();
  a.app->window().close();
  a.run(0);
  EXPECT_FALSE(a.app->window().isVisible());
  EXPECT_TRUE(a.app->delegate().quitDeferred());
  EXPECT_EQ(a.terminations, 0);
  // The script ends (after 1 s); the helper restart takes another 0.5 s, and only then does the
  // state leave installing.
  a.run(1.1);
  EXPECT_EQ(a.rig.access->restarts, 1);
  EXPECT_EQ(a.vm().state(), InstallationState::installing());
  EXPECT_EQ(a.terminations, 0);
  a.run(0.5);
  EXPECT_EQ(a.vm().state(), InstallationState::installed("done"));
  EXPECT_EQ(a.terminations, 1);
  EXPECT_FALSE(a.app->delegate().quitDeferred());
  // Nothing more comes of later changes.
  a.vm().retry();
  a.run(0.1);
  EXPECT_EQ(a.terminations, 1);
}

TEST(InstallerApp, AQuitRequestWhileBusyKeepsTheWindowUntilTheScriptFails) {
  TOVRIN_OFFSCREEN_APP();
  AppRig a;
  a.rig.runner->error = "the script failed";
  a.install();
  requestQuit();
  a.run(0.5);
  EXPECT_TRUE(a.app->window().isVisible());
  EXPECT_EQ(a.terminations, 0);
  // A second request replaces the wait: still one termination.
  requestQuit();
  a.run(0.6);
  EXPECT_EQ(a.vm().state().kind, InstallationState::Kind::failed);
  EXPECT_EQ(a.terminations, 1);
}

TEST(InstallerApp, QuitsAtOnceWhenNoScriptRuns) {
  TOVRIN_OFFSCREEN_APP();
  {
    AppRig a;
    requestQuit();
    EXPECT_EQ(a.terminations, 1);
  }
  {
    AppRig a({.screen = S::result, .state = InstallationState::failed("x")});
    a.app->window().close();
    a.run(0);
    EXPECT_EQ(a.terminations, 1);
  }
  {
    // The result screen's Done after an uninstall.
    AppRig a({.screen = S::result, .state = InstallationState::uninstalled("")});
    auto* result = qobject_cast<ResultScreen*>(a.app->window().screenView());
    ASSERT_NE(result, nullptr);
    InstallerApp* app = a.app.get();
    // Through the real quit path this time, not the parts' counter.
    QObject::connect(result, &ResultScreen::quitRequested, app, [] { requestQuit(); });
    click(result->resultButton());
    EXPECT_GE(a.terminations, 1);
  }
}

TEST(InstallerApp, APreviewNeverWaitsForItsStandInScript) {
  TOVRIN_OFFSCREEN_APP();
  FakeDesktopSet desk;
  tovrin::test::TempDir home;
  auto vm = makePreviewViewModel("installing", "1.2.3",
                                 fakeEnvironment(desk, std::make_shared<FakeDaemon>(desk.clock), home.path().string()),
                                 AgentHostSet{});
  ASSERT_TRUE(vm->state().busy());
  ViewParts parts(desk.clock);
  int terminations = 0;
  InstallerApp app(std::move(vm), parts.make(), [&] { ++terminations; });
  app.window().close();
  tovrin::test::pumpEvents(0.02);
  EXPECT_EQ(terminations, 1);
}

TEST(InstallerApp, CommandLineChoosesThePreview) {
  TOVRIN_OFFSCREEN_APP();
  struct Case {
    QStringList args;
    S screen;
  };
  for (const Case& c : {Case{{"tovrin-installer", "x", "--preview", "agents", "y"}, S::selectAgents},
                        Case{{"tovrin-installer", "--preview"}, S::welcome},
                        Case{{"tovrin-installer", "--preview", "multicam"}, S::multicamSetup}}) {
    auto vm = InstallerApp::makeViewModel(c.args);
    ASSERT_NE(vm, nullptr);
    EXPECT_TRUE(vm->isPreview());
    EXPECT_EQ(vm->screen(), c.screen) << c.args.join(' ').toStdString();
  }
}

// A later launch asks for the window: it comes back (with the quit that waited for the script
// dropped), unless the installer is on its way out.
TEST(InstallerApp, BringToFrontShowsTheWindowAgainUnlessLeaving) {
  TOVRIN_OFFSCREEN_APP();
  {
    AppRig a;
    int activations = 0;
    a.app->setActivation([&](QWidget* w) {
      EXPECT_EQ(w, &a.app->window());
      ++activations;
    });
    a.app->window().showMinimized();
    EXPECT_TRUE(a.app->bringToFront());
    EXPECT_FALSE(a.app->window().isMinimized());
    EXPECT_EQ(activations, 1);
    // Closed while the script runs, then asked for: shown again, and the script's end no longer
    // quits.
    a.install();
    a.app->window().close();
    a.run(0);
    ASSERT_TRUE(a.app->delegate().quitDeferred());
    EXPECT_TRUE(a.app->bringToFront());
    EXPECT_TRUE(a.app->window().isVisible());
    EXPECT_FALSE(a.app->delegate().quitDeferred());
    EXPECT_EQ(visibleWindows(), 1);
    // Its window destroyed by another program: the same, and it comes back in a new window.
    a.app->windowGone();
    EXPECT_FALSE(a.app->window().isVisible());
    ASSERT_TRUE(a.app->delegate().quitDeferred());
    EXPECT_TRUE(a.app->bringToFront());
    EXPECT_TRUE(a.app->window().isVisible());
    ASSERT_NE(a.app->window().windowHandle(), nullptr);
    EXPECT_NE(a.app->window().windowHandle()->handle(), nullptr);
    EXPECT_FALSE(a.app->delegate().quitDeferred());
    a.run(2);
    EXPECT_EQ(a.vm().state(), InstallationState::installed("done"));
    EXPECT_EQ(a.terminations, 0);
    // Closed again: quits at once now that no script runs; then it is leaving.
    a.app->window().close();
    a.run(0);
    EXPECT_EQ(a.terminations, 1);
    EXPECT_FALSE(a.app->bringToFront());
  }
  {
    AppRig a({.screen = S::onboarding, .state = InstallationState::installed("")});
    fadeOutAndQuit(a.rig.clock(), &a.app->window(), [] {});
    EXPECT_FALSE(a.app->bringToFront()) << "fading out after the last screen";
  }
}

TEST(HomeFallbackFileSystem, SystemFoldersAlsoBelowTheHomeFolder) {
  namespace fs = std::filesystem;
  tovrin::test::TempDir home;
  const std::string h = home.path().string();
  const fs::path agent = home.path() / "Library/Application Support/Adobe/agent";
  fs::create_directories(agent.parent_path());
  std::ofstream(agent) << "#!/bin/sh\n";
  fs::permissions(agent, fs::perms(0755));
  fs::create_directories(home.path() / "Applications/Premiere.app");
  HomeFallbackFileSystem files(h);
  EXPECT_TRUE(files.isExecutableFile("/Library/Application Support/Adobe/agent"));
  EXPECT_EQ(files.resolve("/Library/Application Support/Adobe/agent"), h + "/Library/Application Support/Adobe/agent");
  EXPECT_TRUE(files.isDirectory("/Applications/Premiere.app"));
  // Other folders, and names that only begin like a system folder, are taken as they are.
  EXPECT_EQ(files.resolve("/Librarything"), "/Librarything");
  EXPECT_EQ(files.resolve("/usr/bin/env"), "/usr/bin/env");
  EXPECT_FALSE(files.exists("/Librarything"));
  EXPECT_TRUE(files.exists("/usr/bin/env"));
  // Without a home folder nothing moves.
  EXPECT_EQ(HomeFallbackFileSystem("").resolve("/Applications/x"), "/Applications/x");
}

// Where there is no /Applications, the checks find the home folder's Premiere through both of
// the folders they look in: it is one installation, and its version is named once.
TEST(HomeFallbackFileSystem, APremiereFoundThroughBothFoldersIsOneInstallation) {
  namespace fs = std::filesystem;
  if (fs::exists("/Applications")) GTEST_SKIP() << "this machine has /Applications";
  tovrin::test::TempDir home;
  const fs::path contents = home.path() / "Applications/Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app/Contents";
  fs::create_directories(contents);
  std::ofstream(contents / "Info.plist") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                            "<key>CFBundleShortVersionString</key><string>24.6</string></dict></plist>";
  HomeFallbackFileSystem files(home.path().string());
  EXPECT_EQ(files.place("/Applications/x"), home.path().string() + "/Applications/x");
  CompatibilityChecker checker({&files, {}, home.path().string(), kMinimumSystemMajorVersion});
  EXPECT_EQ(checker.premiereInstallations(),
            std::vector<std::string>{"/Applications/Adobe Premiere Pro 2024/Adobe Premiere Pro 2024.app"});
}

}  // namespace
}  // namespace tovrin::installer
