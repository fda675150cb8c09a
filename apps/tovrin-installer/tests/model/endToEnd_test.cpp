// A whole install as the installer's window would drive it, without the window: the real
// checks (on a laid-out root), the real runner on the stand-in release, the real helper
// restart with a copy of Tovrin.app from the build, the permission flipping to trusted when the
// user allows it, and the next step asked of the stand-in daemon; then the uninstall, a
// failing script and a runtime that went missing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AccessibilityPermission.h"
#include "CompatibilityCheck.h"
#include "InstallationRunner.h"
#include "InstallerViewModel.h"
#include "StandinDaemon.h"
#include "desktop/accessibilityConsent.h"
#include "desktop/workspace.h"
#include "desktop/x11WindowSystem.h"
#include "files/files.h"
#include "helperSupport.h"
#include "qtTestSupport.h"
#include "RootedFileSystem.h"
#include "releaseFolder.h"
#include "xsession.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
namespace fs = std::filesystem;

namespace {

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tovrin::test::qtApp("offscreen")) GTEST_SKIP() << "Qt runs on another platform";
    session_ = std::make_unique<tovrin::test::XSession>(tovrin::test::XSessionOptions{1024, 768, false, false});
    if (!session_->ok()) GTEST_SKIP() << "no X server: " << session_->error();
    ::setenv("DISPLAY", session_->display().c_str(), 1);
    home_ = std::make_unique<HelperHome>();
    home_->installHelper();

    // The machine: the installer bundle with its release, Adobe's plugin installer and a
    // Premiere, all below one root the checks read.
    root_ = fs::path(home_->root()) / "root";
    fs::create_directories(root_ / "Applications");
    bundle_ = tovrin::test::buildRelease(root_ / "Applications");
    const fs::path agent = root_ / std::string(kPluginInstallerAgentPath).substr(1);
    fs::create_directories(agent.parent_path());
    std::ofstream(agent) << "#!/bin/sh\n";
    fs::permissions(agent, fs::perms(0755));
    const fs::path premiere = root_ / "Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app/Contents";
    fs::create_directories(premiere);
    std::ofstream(premiere / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
           "<string>25.1</string></dict></plist>";
    fs::create_directories(root_ / ("." + home_->home()));

    daemon_ = std::make_unique<standin::StandinDaemon>(nlohmann::json{
        {"methods", {{"premiere.multicamShortcuts", {{{"result", {{"installs", nlohmann::json::array()}}}}}}}}});
    ASSERT_TRUE(daemon_->listen(0));
  }

  std::unique_ptr<InstallerViewModel> makeModel() {
    rootedFs_ = std::make_unique<RootedFileSystem>(root_.string());
    InstallerBundle seen;  // the bundle as the checks see it, below the root
    seen.resourcesPath = "/Applications/Tovrin Installer.app/Contents/Resources";
    auto checker = std::make_unique<CompatibilityChecker>(
        CompatibilityChecker::Options{rootedFs_.get(), seen, home_->home(), 14});
    AccessibilityPermission::Services services;
    services.helperIdentifier = home_->identifier();
    InstallerViewModel::Environment env;
    env.homeDirectory = home_->home();
    env.multicamSetup = std::make_unique<MulticamSetup>(MulticamSetup::Services{
        makeDaemonCalling(ui::systemClock(), daemon_->port()),
        {desktop::systemWindowSystem(), desktop::systemWorkspace(), ui::systemClock()}});
    return std::make_unique<InstallerViewModel>(
        std::make_unique<InstallationRunner>(InstallerBundle::at(bundle_)), std::move(checker),
        std::make_unique<AccessibilityPermission>(home_->home(), services), AgentHostSet{},
        QString("1.2.3"), InstallerScreen::welcome, InstallationState::idle(), std::nullopt, std::move(env));
  }

  fs::path release() const { return tovrin::test::releaseFolderOf(bundle_); }

  std::unique_ptr<tovrin::test::XSession> session_;
  std::unique_ptr<HelperHome> home_;
  fs::path root_;
  std::string bundle_;
  std::unique_ptr<RootedFileSystem> rootedFs_;
  std::unique_ptr<standin::StandinDaemon> daemon_;
};

bool waitFor(InstallerViewModel& vm, InstallerScreen screen, double timeout_s = 30) {
  return tovrin::test::eventually([&] { return vm.screen() == screen; }, timeout_s);
}

}  // namespace

TEST_F(EndToEnd, InstallAllowNextThenUninstall) {
  tovrin::test::writeScenario(bundle_, "SAY='1 ==> runtime installed\n2 ==> daemon running'\nSTATE=1\n");
  // A copy of the helper running from elsewhere: it must be gone after the install.
  const fs::path other = fs::path(home_->root()) / "old" / "Tovrin.app";
  copyHelper(other, home_->identifier());
  pid_t foreign = desktop::spawnDetached((other / "Contents/MacOS/tovrin-input-helper").string(), {}, nullptr);
  ASSERT_TRUE(tovrin::test::eventually([&] { return home_->running().size() == 1; }, 10));

  auto vm = makeModel();
  ASSERT_TRUE(vm->requiredFailures().empty()) << vm->checks()[1].detail.toStdString();
  EXPECT_EQ(vm->checks().size(), 4u);
  EXPECT_EQ(vm->checks()[3].level, CompatibilityCheck::Level::passed);
  vm->setScreen(InstallerScreen::selectAgents);
  vm->setSelectedHosts({AgentHost::claudeDesktop, AgentHost::codex});
  vm->install();
  EXPECT_EQ(vm->screen(), InstallerScreen::running);
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::accessibility)) << vm->state().text.toStdString();
  EXPECT_EQ(vm->state(), InstallationState::installed("==> runtime installed\n==> daemon running"));
  EXPECT_EQ(vm->accessibilityGranted(), false);
  // The script saw the chosen agents and made the archive now offered to Claude Desktop.
  EXPECT_EQ(tovrin::test::readFile((release() / ".record").string()).find("targets claude-desktop,codex") != std::string::npos, true);
  ASSERT_TRUE(vm->claudeHandoff().archivePath());
  EXPECT_EQ(vm->claudeHandoff().archivePath()->toStdString(), home_->home() + "/Tovrin.zip");
  // Only the helper at its place runs.
  auto programs = home_->programs();
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_NE(programs[0].pid, foreign);
  EXPECT_EQ(fs::canonical(programs[0].bundlePath), fs::canonical(home_->appURL()));

  // Allow: the helper is asked; the user allows it in the helper's dialog (its consent entry).
  vm->requestAccessibility();
  tovrin::test::pumpEvents(1.0);
  EXPECT_EQ(vm->accessibilityGranted(), false);
  EXPECT_TRUE(vm->accessibilityPolling());
  ASSERT_TRUE(desktop::addConsent(files::resolveSymlinks(programs[0].executable)));
  ASSERT_TRUE(tovrin::test::eventually([&] { return vm->accessibilityGranted() == true; }, 10));
  EXPECT_FALSE(vm->accessibilityPolling());

  // Next on the accessibility screen, then the result screen's next step: nothing lacks
  // multi-camera shortcuts, so the onboarding follows.
  vm->setScreen(InstallerScreen::result);
  vm->showNextStep();
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::onboarding, 10));
  EXPECT_EQ(daemon_->callCount("premiere.multicamShortcuts"), 1u);

  // The uninstall.
  tovrin::test::writeScenario(bundle_, "SAY='1 ==> removed'\n");
  vm->uninstall();
  EXPECT_EQ(vm->state(), InstallationState::uninstalling());
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::result));
  EXPECT_EQ(vm->state(), InstallationState::uninstalled("==> removed"));
}

TEST_F(EndToEnd, AFailingScriptShowsItsWholeOutput) {
  tovrin::test::writeScenario(bundle_,
                              "SAY='1 ==> runtime installed\n1 ==> daemon running\n2 Error: Adobe'\"'\"'s plugin "
                              "installer exited with status 1'\nHOLD=1\nEXIT=1\n");
  auto vm = makeModel();
  vm->setSelectedHosts({AgentHost::claude});
  vm->install();
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::result));
  EXPECT_EQ(vm->state(), InstallationState::failed("==> runtime installed\n==> daemon running\n"
                                                   "Error: Adobe's plugin installer exited with status 1"));
  EXPECT_FALSE(vm->accessibilityGranted());
  EXPECT_TRUE(home_->running().empty()) << "no helper restart after a failure";
  std::ifstream held(release() / ".hold-pid");
  int pid = 0;
  if (held >> pid && pid > 0) ::kill(pid, SIGTERM);
  vm->retry();
  EXPECT_EQ(vm->screen(), InstallerScreen::selectAgents);
}

TEST_F(EndToEnd, ARuntimeGoneAfterTheChecksIsNamed) {
  auto vm = makeModel();
  ASSERT_TRUE(vm->canInstall() || vm->selectedHosts().empty());
  fs::remove(release() / "dist-runtime/bin/node");
  vm->setSelectedHosts({AgentHost::codex});
  vm->install();
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::result));
  EXPECT_EQ(vm->state(), InstallationState::failed(
                             "The installer resource private Node runtime is missing. Download a complete Tovrin release."));
  fs::remove(release() / "scripts/uninstall.mjs");
  vm->retry();
  vm->uninstall();
  ASSERT_TRUE(waitFor(*vm, InstallerScreen::result));
  EXPECT_EQ(vm->state().text.toStdString(),
            "The installer resource private Node runtime is missing. Download a complete Tovrin release.");
}
