// The view model's flow on fake services and the virtual clock: guards, the order observers
// see, the permission poll, retry and what follows the result screen.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <filesystem>
#include <fstream>

#include "InstallerViewModel.h"
#include "harness.h"
#include "modelTestSupport.h"
#include "qtTestSupport.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
using Field = InstallerViewModel::Field;

namespace {

// Drives one installer view model per scenario through install, uninstall, retry, the permission
// poll and the next step, with time moved by the tests themselves. A test sets the answers on the
// fakes, calls the view model, advances the shared clock and then reads both the model's getters
// and the fakes' counters. Rig does the wiring and logs the changed signals in order, so a test
// clears that log before the step it wants to judge. An empty log is strong evidence of a guard,
// because setters announce even an unchanged value.
CompatibilityCheck check(const char* id, CompatibilityCheck::Level level, bool required) {
  return {id, "t", "d", level, required};
}

// The view model takes the fakes over, so runner, checker and access are borrowed pointers to use
// only while vm is alive. The clock in desk is shared by the fakes and the environment, which puts
// their delays on one timeline.
struct Rig {
  tovrin::test::TempDir home;
  FakeDesktopSet desk;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(desk.clock);
  FakeRunner* runner = nullptr;
  FakeChecker* checker = nullptr;
  FakeAccessibility* access = nullptr;
  std::unique_ptr<InstallerViewModel> vm;
  std::vector<Field> seen;

  explicit Rig(AgentHostSet detected = {AgentHost::claude},
               std::vector<CompatibilityCheck> checks = {check("macos", CompatibilityCheck::Level::passed, true)},
               InstallerScreen screen = InstallerScreen::selectAgents) {
    // The raw pointers have to be taken before the moves below, which leave r, c and a empty.
    auto r = std::make_unique<FakeRunner>(desk.clock);
    auto c = std::make_unique<FakeChecker>();
    auto a = std::make_unique<FakeAccessibility>(desk.clock);
    runner = r.get();
    checker = c.get();
    access = a.get();
    // Set before the view model exists, because construction already runs the checks once; a later
    // change would show only after runChecksAgain.
    c->result = std::move(checks);
    auto env = fakeEnvironment(desk, daemon, home.path().string());
    vm = std::make_unique<InstallerViewModel>(std::move(r), std::move(c), std::move(a), detected,
                                              "1.2.3", screen, InstallationState::idle(), std::nullopt,
                                              std::move(env));
    // Connected after construction, so the log starts empty whatever the constructor does. The
    // lambda captures this, so a Rig must stay where it was built.
    QObject::connect(vm.get(), &InstallerViewModel::changed, [this](Field f) { seen.push_back(f); });
  }
  void run(double s) { desk.clock.advance(s); }
};

}  // namespace

TEST(InstallerViewModel, StartsFromItsArguments) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({AgentHost::codex, AgentHost::vscode});
  EXPECT_EQ(rig.vm->selectedHosts(), (AgentHostSet{AgentHost::codex, AgentHost::vscode}));
  EXPECT_EQ(rig.vm->detectedHosts(), rig.vm->selectedHosts());
  // The one call comes from the constructor; no test step has asked for checks yet.
  EXPECT_EQ(rig.checker->calls, 1);
  EXPECT_EQ(rig.vm->state(), InstallationState::idle());
  EXPECT_FALSE(rig.vm->accessibilityGranted());
  EXPECT_FALSE(rig.vm->confirmingUninstall());
  EXPECT_EQ(rig.vm->version(), "1.2.3");
  EXPECT_TRUE(rig.vm->canInstall());
}

TEST(InstallerViewModel, InstallDoesNothingWhenItCannot) {
  TOVRIN_OFFSCREEN_APP();
  {
    Rig rig(AgentHostSet{});  // nothing selected
    rig.vm->install();
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_EQ(rig.runner->installs, 0);
  }
  {
    // The required failure is what blocks here. The optional warning lands in otherIssues, and the
    // block after this one shows that it would not stop an install alone.
    Rig rig({AgentHost::claude}, {check("upia", CompatibilityCheck::Level::failed, true),
                                  check("premiere", CompatibilityCheck::Level::warning, false)});
    EXPECT_EQ(rig.vm->requiredFailures().size(), 1u);
    EXPECT_EQ(rig.vm->otherIssues().size(), 1u);
    rig.vm->install();
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_EQ(rig.vm->screen(), InstallerScreen::selectAgents);
  }
  {
    // A warning that is not required does not block.
    Rig rig({AgentHost::claude}, {check("premiere", CompatibilityCheck::Level::warning, false)});
    EXPECT_TRUE(rig.vm->canInstall());
  }
  {
    Rig rig;
    rig.vm->install();
    // Drops the announcements of the first install, so that what the second call adds can be seen
    // alone.
    rig.seen.clear();
    rig.vm->install();  // busy
    EXPECT_TRUE(rig.seen.empty());
    EXPECT_EQ(rig.runner->installs, 1);
    // The confirmation can be opened during an install. Its own announcement is cleared next,
    // leaving just the one that uninstall makes when it closes the confirmation again.
    rig.vm->setConfirmingUninstall(true);
    rig.seen.clear();
    rig.vm->uninstall();  // busy: closes the confirmation only
    EXPECT_EQ(rig.seen, (std::vector<Field>{Field::confirmingUninstall}));
    EXPECT_FALSE(rig.vm->confirmingUninstall());
    EXPECT_EQ(rig.runner->uninstalls, 0);
    EXPECT_EQ(rig.vm->state(), InstallationState::installing());
  }
}

TEST(InstallerViewModel, ASuccessfulInstallEndsOnTheAccessibilityScreenInOrder) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig({AgentHost::claudeDesktop, AgentHost::codex});
  rig.runner->output = "==> installed";
  rig.access->restartResult = false;
  rig.vm->install();
  // These three come from the start of the install, before any time passes: the old permission
  // answer is dropped first, and the screen changes last, when the state is already installing.
  EXPECT_EQ(rig.seen, (std::vector<Field>{Field::accessibilityGranted, Field::state, Field::screen}));
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::running);
  EXPECT_EQ(rig.vm->state(), InstallationState::installing());
  EXPECT_EQ(rig.runner->hosts.at(0), (AgentHostSet{AgentHost::claudeDesktop, AgentHost::codex}));
  // The script "writes" the archive while it runs; it is offered afterwards.
  const std::filesystem::path support = rig.home.path() / "Library/Application Support/Tovrin";
  std::filesystem::create_directories(support);
  const std::string zip = (rig.home.path() / "Tovrin.zip").string();
  // Both streams are temporaries, closed at the end of their statements, so the files are complete
  // on disk before the clock moves. In the next statement + binds tighter than <<, so the JSON is
  // joined around the path first and written as one string.
  std::ofstream(zip) << "z";
  std::ofstream(support / "install-state.json")
      << R"({"targets":{"claude-desktop":{"archivePath":")" + zip + R"("}}})";
  rig.seen.clear();
  // At 1.0 s the restart has begun but not answered, so nothing is announced, yet the handoff
  // already finds the archive. The answer comes at 1.5 s and brings the last three announcements
  // together.
  rig.run(1.0);  // the script ends; the helper restart takes 0.5 s more
  EXPECT_TRUE(rig.seen.empty());
  EXPECT_EQ(rig.access->restarts, 1);
  ASSERT_TRUE(rig.vm->claudeHandoff().archivePath());
  EXPECT_EQ(rig.vm->claudeHandoff().archivePath()->toStdString(), zip);
  rig.run(0.5);
  EXPECT_EQ(rig.seen, (std::vector<Field>{Field::accessibilityGranted, Field::state, Field::screen}));
  EXPECT_EQ(rig.vm->accessibilityGranted(), false);
  EXPECT_EQ(rig.vm->state(), InstallationState::installed("==> installed"));
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::accessibility);
  EXPECT_TRUE(rig.vm->helperRestartError().isEmpty());
}

TEST(InstallerViewModel, AFailedHelperRestartStillReachesTheAccessibilityScreen) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  // The result says granted while the error is set as well: the error has to win, leaving the
  // permission at false. The install itself still counts as installed.
  rig.access->restartResult = true;
  rig.access->restartError = "cannot start the helper: No such file or directory";
  rig.vm->install();
  rig.run(2);
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::accessibility);
  EXPECT_EQ(rig.vm->accessibilityGranted(), false);
  EXPECT_EQ(rig.vm->state().kind, InstallationState::Kind::installed);
  EXPECT_EQ(rig.vm->helperRestartError(), "cannot start the helper: No such file or directory");
}

TEST(InstallerViewModel, FailuresGoToTheResultAndRetryGoesBack) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.runner->error = "Error: the plugin installer exited with status 1";
  rig.vm->install();
  rig.run(1);
  EXPECT_EQ(rig.vm->state(), InstallationState::failed("Error: the plugin installer exited with status 1"));
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::result);
  EXPECT_FALSE(rig.vm->accessibilityGranted());
  // A failed script ends the flow, so 1 s is enough here and no helper restart follows.
  EXPECT_EQ(rig.access->restarts, 0);
  rig.vm->retry();
  EXPECT_EQ(rig.vm->state(), InstallationState::idle());
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::selectAgents);

  // The runner's error is still set, so this uninstall fails too. Both operations end in the
  // failed kind, yet retry returns to selectAgents after an install and to welcome after an
  // uninstall, so the model must keep track of which one failed.
  rig.vm->uninstall();
  EXPECT_EQ(rig.vm->state(), InstallationState::uninstalling());
  rig.run(1);
  EXPECT_EQ(rig.vm->state().kind, InstallationState::Kind::failed);
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::result);
  rig.vm->retry();
  EXPECT_EQ(rig.vm->state(), InstallationState::idle());
  EXPECT_EQ(rig.vm->screen(), InstallerScreen::welcome);

  rig.runner->error.reset();
  rig.runner->output = "removed";
  rig.vm->uninstall();
  rig.run(1);
  EXPECT_EQ(rig.vm->state(), InstallationState::uninstalled("removed"));
}

TEST(InstallerViewModel, AllowChecksAtOnceThenPollsUntilGranted) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.vm->install();
  // Two seconds cover the script (1.0 s) and the restart (0.5 s), and put the request at exactly
  // 2.0 on the clock, the base of the expected times below.
  rig.run(2);
  rig.vm->requestAccessibility();
  EXPECT_EQ(rig.access->requests, 1);
  EXPECT_EQ(rig.access->checks, 1);  // at once
  rig.run(0);
  EXPECT_TRUE(rig.vm->accessibilityPolling());
  rig.run(0.9);
  // The immediate check at 2.0, then one every 0.3 s: 0.9 s holds three ticks. The times are
  // compared with a tolerance because repeated steps of 0.3 do not add up exactly in floating
  // point.
  const std::vector<double> expected{2.0, 2.3, 2.6, 2.9};
  ASSERT_EQ(rig.access->checkTimes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(rig.access->checkTimes[i], expected[i], 1e-9);
  rig.access->trusted = true;
  rig.seen.clear();
  // Reaches the tick at 3.2 s, the first one to see the grant.
  rig.run(0.3);
  EXPECT_EQ(rig.vm->accessibilityGranted(), true);
  EXPECT_EQ(rig.seen, (std::vector<Field>{Field::accessibilityGranted}));
  EXPECT_FALSE(rig.vm->accessibilityPolling());
  const int checks = rig.access->checks;
  rig.access->trusted = false;
  // Ten poll intervals, so a poll still running would show in the count.
  rig.run(3);
  EXPECT_EQ(rig.access->checks, checks);  // the poll stopped; granted is never taken back
  EXPECT_EQ(rig.vm->accessibilityGranted(), true);
}

TEST(InstallerViewModel, ASlowCheckIsNeverDoubled) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.access->trustedDelay_s = 1.0;
  // Unlike requestAccessibility, this makes no check at once; the first one waits for the first
  // tick.
  rig.vm->startAccessibilityPolling();
  rig.run(2.0);
  // Started at the tick of 0.3 s, answered at 1.3 s; 0.6, 0.9 and 1.2 start nothing; the next
  // check starts at the first tick after the answer.
  ASSERT_GE(rig.access->checkTimes.size(), 2u);
  EXPECT_NEAR(rig.access->checkTimes[0], 0.3, 1e-9);
  EXPECT_NEAR(rig.access->checkTimes[1], 1.5, 1e-9);
  // The check begun at 1.5 s is due to answer at 2.5 s, so it is still open here. Running on past
  // that time shows that a late answer does not reach the destroyed view model. The rig's borrowed
  // fake pointers must not be used after this.
  rig.vm.reset();  // the poll ends with the view model
  rig.run(5);
}

TEST(InstallerViewModel, TheGrantedWindowComesBackToTheFront) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir home;
  FakeDesktopSet desk;
  QWidget window;
  std::vector<QWidget*> raised;
  // Which window is active: the installer's when the install starts, another one after.
  struct Activation final : WindowActivation {
    // A reference to the test's own pointer, so the fake sees the window that is active at the
    // moment of the call. The variables behind both references are declared before the view model
    // and so outlive it.
    QWidget*& active;
    std::vector<QWidget*>& raised;
    QWidget* remembered = nullptr;
    Activation(QWidget*& a, std::vector<QWidget*>& r) : active(a), raised(r) {}
    void rememberActiveWindow() override { remembered = active; }
    void bringRememberedWindowToFront() override { raised.push_back(remembered); }
  };
  QWidget other;
  QWidget* active = &window;
  auto env = fakeEnvironment(desk, std::make_shared<FakeDaemon>(desk.clock), home.path().string());
  env.windowActivation = std::make_shared<Activation>(active, raised);
  auto access = std::make_unique<FakeAccessibility>(desk.clock);
  access->trusted = true;
  InstallerViewModel vm(std::make_unique<FakeRunner>(desk.clock), std::make_unique<FakeChecker>(),
                        std::move(access), {AgentHost::codex}, "1", InstallerScreen::selectAgents,
                        InstallationState::idle(), std::nullopt, std::move(env));
  vm.install();
  // Switching after install pins down when the window is remembered: had the model waited until
  // the request, it would raise other instead of window.
  active = &other;  // the helper's dialog
  desk.clock.advance(2);
  // The clock is not advanced afterwards, so the grant and the single raise are complete when this
  // call returns.
  vm.requestAccessibility();
  EXPECT_EQ(vm.accessibilityGranted(), true);
  EXPECT_EQ(raised, (std::vector<QWidget*>{&window}));
}

TEST(InstallerViewModel, NextStepAsksTheDaemonOnce) {
  TOVRIN_OFFSCREEN_APP();
  {
    Rig rig;  // the fake daemon knows no method: unreachable
    rig.vm->showNextStep();
    rig.run(1);
    EXPECT_EQ(rig.vm->screen(), InstallerScreen::onboarding);
  }
  {
    Rig rig;
    // The reply takes 2 s: at 1 s the request is still open when the button is pressed again, and
    // at 3 s it has been answered. The one install that is not ready becomes the one pending entry
    // and leads to multicamSetup.
    rig.daemon->replies["premiere.multicamShortcuts"] = {FakeDaemon::Reply(
        nlohmann::json{{"installs", {install("Adobe Premiere Pro 2025", "/Applications/P.app", true, notReady())}}}, 2.0)};
    rig.vm->showNextStep();
    rig.run(1);
    EXPECT_TRUE(rig.vm->showingNextStep());
    rig.vm->showNextStep();  // pressed again while the daemon thinks
    rig.run(2);
    EXPECT_EQ(rig.daemon->count("premiere.multicamShortcuts"), 1u);
    EXPECT_EQ(rig.vm->screen(), InstallerScreen::multicamSetup);
    EXPECT_EQ(rig.vm->multicamSetup().pending().size(), 1u);
  }
}

TEST(InstallerViewModel, EveryAssignmentIsAnnouncedEvenOfTheSameValue) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  // Counts the dedicated screenChanged signal beside the general changed log: two equal
  // assignments must give two of each.
  QSignalSpy screens(rig.vm.get(), &InstallerViewModel::screenChanged);
  rig.vm->setScreen(InstallerScreen::selectAgents);
  rig.vm->setScreen(InstallerScreen::selectAgents);
  rig.vm->setSelectedHosts({});
  rig.vm->runChecksAgain();
  EXPECT_EQ(screens.count(), 2);
  EXPECT_EQ(rig.seen, (std::vector<Field>{Field::screen, Field::screen, Field::selectedHosts, Field::checks}));
  // One call from construction and one from runChecksAgain.
  EXPECT_EQ(rig.checker->calls, 2);
  EXPECT_FALSE(rig.vm->canInstall());
}
