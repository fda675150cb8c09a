// Preview mode: the thirteen names, the fakes' timings on the virtual clock, and the unknown
// name's message and exit status.
#include <gtest/gtest.h>

#include "PreviewMode.h"
#include "harness.h"
#include "modelTestSupport.h"
#include "qtTestSupport.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
using S = InstallerScreen;
using St = InstallationState;

namespace {

// Builds the view model of one named preview on a fake desktop, a scripted daemon and a temporary
// home. The view model is declared last so that it is destroyed before the desktop and the folder
// it uses. The host set given here is the one the tests expect back from selectedHosts().
struct Preview {
  tovrin::test::TempDir home;
  FakeDesktopSet desk;
  std::unique_ptr<InstallerViewModel> vm;
  explicit Preview(const std::string& name) {
    vm = makePreviewViewModel(name, "1.2.3",
                              fakeEnvironment(desk, std::make_shared<FakeDaemon>(desk.clock), home.path().string()),
                              AgentHostSet{AgentHost::codex});
  }
};

}  // namespace

// Without the flag there is no name, and a flag at the end means "welcome". Otherwise the word
// after the flag is taken as it stands, even an unknown name or a second "--preview"; whether the
// name exists is decided later, by previewViewModel.
TEST(PreviewMode, FindsTheNameAnywhere) {
  EXPECT_FALSE(previewName({"tovrin-installer"}));
  EXPECT_EQ(previewName({"tovrin-installer", "--preview"}), "welcome");
  EXPECT_EQ(previewName({"tovrin-installer", "x", "--preview", "agents", "y"}), "agents");
  EXPECT_EQ(previewName({"tovrin-installer", "--preview", "bogus"}), "bogus");
  EXPECT_EQ(previewName({"tovrin-installer", "--preview", "--preview"}), "--preview");
}

TEST(PreviewMode, EachNameSetsUpItsScreen) {
  TOVRIN_OFFSCREEN_APP();
  struct Row {
    std::string name;
    S screen;
    St state;
    // Empty means the preview holds no answer about the permission, which is different from false.
    // Only the two accessibility rows have a value.
    std::optional<bool> granted;
    bool confirming = false;
    std::size_t checks = 0;
  } rows[] = {
      {"welcome", S::welcome, St::idle(), {}},
      {"blocked", S::welcome, St::idle(), {}, false, 1},
      {"uninstall", S::welcome, St::idle(), {}, true},
      {"agents", S::selectAgents, St::idle(), {}},
      {"installing", S::running, St::installing(), {}},
      {"uninstalling", S::running, St::uninstalling(), {}},
      {"accessibility", S::accessibility, St::installed(""), false},
      {"accessibility-ready", S::accessibility, St::installed(""), true},
      {"installed", S::result, St::installed(""), {}},
      {"uninstalled", S::result, St::uninstalled(""), {}},
      {"failed", S::result, St::failed(previewFailureText()), {}},
      {"multicam", S::multicamSetup, St::installed(""), {}},
      {"onboarding", S::onboarding, St::installed(""), {}},
  };
  // The rows are compared with previewNames() by index, so they must have its length and its
  // order; a new screen needs a row at the same position.
  ASSERT_EQ(std::size(rows), previewNames().size());
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    EXPECT_EQ(previewNames()[i], r.name);
    // Each row gets its own view model and clock, so no state carries over from one screen to the
    // next.
    Preview p(r.name);
    ASSERT_TRUE(p.vm) << r.name;
    EXPECT_EQ(p.vm->screen(), r.screen) << r.name;
    EXPECT_EQ(p.vm->state(), r.state) << r.name;
    EXPECT_EQ(p.vm->accessibilityGranted(), r.granted) << r.name;
    EXPECT_EQ(p.vm->confirmingUninstall(), r.confirming) << r.name;
    EXPECT_EQ(p.vm->checks().size(), r.checks) << r.name;
    EXPECT_TRUE(p.vm->isPreview());
    EXPECT_EQ(p.vm->selectedHosts(), AgentHostSet{AgentHost::codex});
  }
  Preview blocked("blocked");
  const auto& c = blocked.vm->checks().at(0);
  EXPECT_EQ(c, (CompatibilityCheck{"upia", "Adobe plugin installer",
                                   "Install or update Adobe Creative Cloud Desktop first.",
                                   CompatibilityCheck::Level::failed, true}));
  // One check at level failed is enough to block the install.
  EXPECT_FALSE(blocked.vm->canInstall());
  EXPECT_EQ(previewFailureText().toStdString(),
            "==> runtime installed -> /Users/you/Library/Application Support/Tovrin/runtime\n"
            "==> daemon running - starts automatically at login\n"
            "Error: Adobe's plugin installer exited with status 1 while installing com.tovrin.premiere.ccx");
}

TEST(PreviewMode, AllowGrantsALittleAfterTwoSeconds) {
  TOVRIN_OFFSCREEN_APP();
  Preview p("accessibility");
  // The request itself grants nothing; the answer changes only on a later tick, once more than 2 s
  // have passed.
  p.vm->requestAccessibility();
  EXPECT_EQ(p.vm->accessibilityGranted(), false);
  p.desk.clock.advance(2.0);
  EXPECT_EQ(p.vm->accessibilityGranted(), false);  // not more than 2 s yet
  p.desk.clock.advance(0.1);
  EXPECT_EQ(p.vm->accessibilityGranted(), true);   // the tick at 2.1 s
  // This preview starts out granted, with no request and no time passing.
  Preview ready("accessibility-ready");
  EXPECT_EQ(ready.vm->accessibilityGranted(), true);
}

TEST(PreviewMode, InstallOnThePreviewWaitsThreeSeconds) {
  TOVRIN_OFFSCREEN_APP();
  Preview failed("failed");
  // Retrying leads back to the choice of agents and does not start an install by itself.
  failed.vm->retry();
  EXPECT_EQ(failed.vm->screen(), S::selectAgents);
  failed.vm->install();
  failed.desk.clock.advance(2.99);
  EXPECT_EQ(failed.vm->screen(), S::running);
  // 2.99 + 0.01 s reaches exactly 3 s, and that is enough here, unlike the permission's wait,
  // which must go past its 2 s. The "failed" preview then fails again with the same text.
  failed.desk.clock.advance(0.01);
  EXPECT_EQ(failed.vm->screen(), S::result);
  EXPECT_EQ(failed.vm->state(), St::failed(previewFailureText()));

  Preview agents("agents");
  agents.vm->install();
  agents.desk.clock.advance(3);
  // A successful install goes on to the accessibility screen, not straight to the result, and
  // starts there without the permission.
  EXPECT_EQ(agents.vm->screen(), S::accessibility);
  EXPECT_EQ(agents.vm->accessibilityGranted(), false);
  EXPECT_EQ(agents.vm->state(), St::installed(""));
}

TEST(PreviewModeDeathTest, AnUnknownNameEndsTheProgramWithTheList) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_EQ(unknownPreviewMessage("bogus"),
            "Unknown screen bogus. Screens: welcome, blocked, uninstall, agents, installing, "
            "uninstalling, accessibility, accessibility-ready, installed, uninstalled, failed, "
            "multicam, onboarding\n");
  // The child process runs the test program anew up to this statement instead of continuing from a
  // bare fork, which matters because a Qt application may have threads. The DeathTest suffix also
  // makes googletest run this suite before the ordinary ones.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is a regular expression searched for in stderr, hence the escaped dots; it needs
  // to match only the start of the list.
  EXPECT_EXIT(previewViewModel({"tovrin-installer", "--preview", "bogus"}, "1", {}),
              testing::ExitedWithCode(2), "Unknown screen bogus\\. Screens: welcome, blocked, uninstall, agents");
  // Without the flag the call returns no view model and does not end the program.
  EXPECT_FALSE(previewViewModel({"tovrin-installer"}, "1", {}));
}
