// The built tovrin-installer as its users run it. Its command line (an unknown preview name, no
// display) needs no X server. The rest runs under a private X server with openbox: the program
// copied into an installer bundle whose release folder holds the stand-in Node runtime and
// scripts, the real input helper in the support folder, Adobe's plugin installer and a Premiere
// below the home folder, and the stand-in daemon on its port; where a run needs them, the
// stand-in chat app as Claude Desktop in the home's Applications folder and a copy of the
// stand-in editor the daemon names. Keys reach the window as X events; the one button without a
// key (Allow, an agent's row, the uninstall link and button) is clicked where the same screen
// lays it out offscreen; the helper's own dialog is clicked like its own tests do; the heart is
// dragged with the mouse. Geometry comes from the X server.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "InstallerView.h"
#include "PreviewMode.h"
#include "StandinDaemon.h"
#include "appTestSupport.h"
#include "childProgram.h"
#include "harness.h"
#include "helperSupport.h"
#include "machineLock.h"
#include "releaseFolder.h"
#include "standinEditor.h"
#include "windowSearch.h"
#include "screens/AccessibilityScreen.h"
#include "screens/AgentRow.h"
#include "screens/AgentsScreen.h"
#include "screens/UninstallConfirmation.h"
#include "screens/WelcomeScreen.h"
#include "LinkButton.h"
#include "xsession.h"

namespace tovrin::installer {
namespace {

namespace fs = std::filesystem;
using namespace test;
using tovrin::test::runOnDisplay;

std::string installerPath() { return tovrin::test::toolPath("tovrin-installer"); }

TEST(InstallerProgram, UnknownPreviewNameIsReportedWithTheListAndStatus2) {
  auto r = tovrin::test::runProcess(installerPath(), {"a", "--preview", "bogus"},
                                    {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Unknown screen bogus. Screens: welcome, blocked, uninstall, agents, installing, uninstalling, "
            "accessibility, accessibility-ready, installed, uninstalled, failed, multicam, onboarding\n");
  // A name that is not text the terminal can show is reported as it came.
  r = tovrin::test::runProcess(installerPath(), {"--preview", "sch\xc3\xb6n"}, {{"DISPLAY", ""}}, 30);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("Unknown screen sch\xc3\xb6n. Screens: welcome,", 0), 0u) << r.err;
}

TEST(InstallerProgram, WithoutADisplaySaysSo) {
  auto r = tovrin::test::runProcess(installerPath(), {"--preview", "welcome"},
                                    {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}, 30);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("tovrin-installer: ", 0), 0u) << r.err;
}

// --- under X ---

using Geometry = tovrin::test::WindowGeometry;

class Desktop {
 public:
  Desktop() : x_(tovrin::test::XSessionOptions{1280, 900, true, false}) {}
  bool ok() const { return x_.ok(); }
  const std::string& error() const { return x_.error(); }
  const std::string& display() const { return x_.display(); }

  std::string run(const std::string& program, const std::vector<std::string>& args) {
    return runOnDisplay(x_.display(), program, args);
  }
  // The visible window with this exact title (the test fails when none shows within
  // `limit`, and the answer is "").
  std::string window(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return tovrin::test::findWindow(x_.display(), titled(title), limit);
  }
  // Whether no visible window has this title (within `limit`).
  ::testing::AssertionResult noWindow(const std::string& title, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return tovrin::test::noWindow(x_.display(), titled(title), limit);
  }
  static tovrin::test::WindowQuery titled(const std::string& title) {
    return {.name = "^" + title + "$", .onlyVisible = true};
  }
  Geometry geometry(const std::string& id) { return tovrin::test::windowGeometry(x_.display(), id); }
  void key(const std::string& id, const std::string& key) { run("xdotool", {"key", "--window", id, key}); }
  // Makes the window the active one (as the user's click into it does), then presses the key.
  void activateAndKey(const std::string& id, const std::string& key) {
    run("xdotool", {"windowactivate", "--sync", id});
    run("xdotool", {"key", key});
  }
  void click(const std::string& id, QPoint at) {
    run("xdotool", {"mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  void shot(const std::string& id, const std::string& name) {
    fs::create_directories(std::string(TOVRIN_BINARY_DIR) + "/ui-shots");
    run("import", {"-window", id, std::string(TOVRIN_BINARY_DIR) + "/ui-shots/installer-live-" + name + ".png"});
  }
  // The whole screen, for states that span several programs' windows.
  void screenShot(const std::string& name) { shot("root", name); }
  // Where a window's content area lies on the screen (without the window manager's frame).
  Geometry client(const std::string& id) { return tovrin::test::clientGeometry(x_.display(), id); }
  // Presses the mouse at `from`, carries it to `to` in small steps, rests there until the target
  // has answered the drag (an immediate release loses the drop) and lets go. Screen coordinates.
  void drag(QPoint from, QPoint to) {
    auto move = [&](int x, int y) { run("xdotool", {"mousemove", std::to_string(x), std::to_string(y)}); };
    move(from.x(), from.y());
    tovrin::test::pumpEvents(0.3);
    run("xdotool", {"mousedown", "1"});
    tovrin::test::pumpEvents(0.1);
    for (int i = 1; i <= 20; ++i) {
      move(from.x() + (to.x() - from.x()) * i / 20, from.y() + (to.y() - from.y()) * i / 20);
      tovrin::test::pumpEvents(0.025);
    }
    for (int i = 0; i < 6; ++i) {
      tovrin::test::pumpEvents(0.15);
      move(to.x() + 1, to.y() + 1 - (i % 2));
    }
    tovrin::test::pumpEvents(0.5);
    run("xdotool", {"mouseup", "1"});
  }

 private:
  tovrin::test::XSession x_;
};

// Where a screen lays a widget out in the window (its centre, in the window's coordinates): the
// preview's screen laid out offscreen by the same root view at the same width.
QPoint laidOutAt(const std::string& preview, const std::function<QWidget*(InstallerView&)>& find) {
  FakeDesktopSet desk;
  tovrin::test::TempDir home;
  auto vm = makePreviewViewModel(preview, QStringLiteral("1.2.3"),
                                 fakeEnvironment(desk, std::make_shared<FakeDaemon>(desk.clock), home.path().string()),
                                 AgentHostSet{AgentHost::cursor});
  ViewParts parts(desk.clock);
  InstallerView view(*vm, parts.make());
  parts.window->view = &view;
  view.show();
  tovrin::test::advanceWithEvents(desk.clock, 30, 0.1);
  QWidget* w = find(view);
  if (!w) return {};
  return w->mapTo(&view, w->rect().center());
}

// Where the accessibility screen lays out its Allow button.
QPoint allowButtonAt() {
  return laidOutAt("accessibility", [](InstallerView& v) -> QWidget* {
    auto* s = qobject_cast<AccessibilityScreen*>(v.screenView());
    return s ? s->allowButton() : nullptr;
  });
}

// The stand-in daemon's script when no editor installation lacks its multi-camera shortcuts.
nlohmann::json noMulticamInstalls() {
  return nlohmann::json{
      {"methods", {{"premiere.multicamShortcuts", {{{"result", {{"installs", nlohmann::json::array()}}}}}}}}};
}

// One installer on the desktop: its home, its bundle with the stand-in release, the helper in the
// support folder, the stand-in daemon on the real port.
class Installer {
 public:
  explicit Installer(Desktop& desktop) : desktop_(desktop) {
    char tmpl[] = "/tmp/tvi-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    home_ = root_ + "/h";
    fs::create_directories(home_);
    // The installer bundle: the built program copied in (its resources are found from where it
    // runs), the stand-in release beside it.
    tovrin::test::ReleaseOptions release;
    release.version = "4.5.6";
    bundle_ = tovrin::test::buildRelease(root_, release);
    fs::copy_file(installerPath(), bundle_ + "/Contents/MacOS/tovrin-installer");
    fs::permissions(bundle_ + "/Contents/MacOS/tovrin-installer", fs::perms(0755));
    // The helper in the support folder, with its real identifier.
    copyHelper(home_ + "/Library/Application Support/Tovrin/input/Tovrin.app", "com.tovrin.input");
    // Adobe's plugin installer, a Premiere and one agent application, below the home folder.
    const fs::path agent = home_ + kPluginInstallerAgentPath;
    fs::create_directories(agent.parent_path());
    std::ofstream(agent) << "#!/bin/sh\n";
    fs::permissions(agent, fs::perms(0755));
    premiereVersion("25.1");
    fs::create_directories(home_ + "/.cursor");
  }
  ~Installer() {
    program_.stop();
    for (const auto& start : claudeEvents("start"))
      if (const int pid = start.value("pid", 0); pid > 0) ::kill(pid, SIGTERM);
    for (const char* file : {".hold-pid", ".pid"}) {
      std::ifstream in(release() / file);
      int pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    // The helper this run started.
    const std::string s = tovrin::test::readFile(home_ + "/Library/Application Support/Tovrin/input-accessibility.json");
    if (auto at = s.find("\"pid\""); at != std::string::npos) {
      const int pid = std::atoi(s.c_str() + s.find(':', at) + 1);
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // The Premiere below the home folder says it is this version (XML text: markup escaped).
  void premiereVersion(const std::string& xmlText) {
    const fs::path premiere = home_ + "/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app/Contents";
    fs::create_directories(premiere);
    std::ofstream(premiere / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
           "<string>" << xmlText << "</string></dict></plist>";
  }
  // The stand-in chat app as Claude Desktop in the home's Applications folder: its window at
  // `frame` (x,y,w,h) once it is opened, its events in claudeLog().
  void installClaude(const std::string& frame) {
    const fs::path claude = home_ + "/Applications/Claude.app";
    fs::create_directories(claude.parent_path());
    fs::copy(CHAT_STANDIN_BUNDLE, claude, fs::copy_options::recursive);
    std::ofstream(claude / "Contents/Resources/standin.conf") << "log " << claudeLog() << "\nframe " << frame << "\n";
  }
  std::string claudeLog() const { return root_ + "/claude.log"; }
  // The stand-in chat app's events named `event`.
  std::vector<nlohmann::json> claudeEvents(const std::string& event) const {
    std::vector<nlohmann::json> v;
    std::ifstream in(claudeLog());
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == event) v.push_back(j);
    }
    return v;
  }
  const std::string& root() const { return root_; }
  fs::path release() const { return tovrin::test::releaseFolderOf(bundle_); }
  void scenario(const std::string& s) { tovrin::test::writeScenario(bundle_, s); }
  std::string record() const { return tovrin::test::readFile((release() / ".record").string()); }
  const std::string& home() const { return home_; }

  bool start(const std::vector<std::string>& args = {}) {
    if (!program_.start(bundle_ + "/Contents/MacOS/tovrin-installer", args,
                        {{"HOME", home_}, {"DISPLAY", desktop_.display()}, {"QT_QPA_PLATFORM", "xcb"}}))
      return false;
    window_ = desktop_.window("Tovrin Installer");
    return !window_.empty();
  }
  const std::string& window() const { return window_; }
  tovrin::test::Program& program() { return program_; }
  // Waits until the window's width is `width`.
  bool widthBecomes(int width, double timeout_s = 20) {
    return tovrin::test::eventually([&] { return desktop_.geometry(window_).width == width; }, timeout_s);
  }
  bool fileAppears(const std::string& path, double timeout_s = 30) {
    return tovrin::test::eventually([&] { return fs::exists(path); }, timeout_s);
  }

 private:
  Desktop& desktop_;
  std::string root_, home_, bundle_, window_;
  tovrin::test::Program program_;
};

class InstallerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!tovrin::test::qtApp("offscreen")) GTEST_SKIP() << "Qt runs on another platform";
    desktop_ = std::make_unique<Desktop>();
    if (!desktop_->ok()) GTEST_SKIP() << "no X server: " << desktop_->error();
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    addEnglishStrings();
  }
  void pause(double s) { tovrin::test::pumpEvents(s); }
  // Starts the installer and goes on with the keyboard: Get Started, then Install.
  void startAndInstall(Installer& in) {
    ASSERT_TRUE(in.start());
    ASSERT_TRUE(in.widthBecomes(560));
    pause(1.0);
    desktop_->key(in.window(), "Return");  // Get Started
    pause(0.8);
    desktop_->key(in.window(), "Return");  // Install
  }
  // Allow on the accessibility screen (the button at `allow`), then Allow in the helper's own
  // dialog.
  void allowInBoth(Installer& in, QPoint allow) {
    desktop_->click(in.window(), allow);
    const std::string dialog = desktop_->window("Tovrin accessibility");
    ASSERT_FALSE(dialog.empty());
    pause(0.3);
    desktop_->click(dialog, {370, 120});
  }
  // First made, last gone: the daemon's port, the helper's real identifier and Claude Desktop,
  // across runs.
  tovrin::test::MachineLock daemonPort_{tovrin::test::kDaemonPortLock};
  tovrin::test::MachineLock helperIdentifier_{tovrin::test::kInputHelperLock};
  tovrin::test::MachineLock claudeDesktop_{tovrin::test::kClaudeDesktopLock};
  std::unique_ptr<Desktop> desktop_;
};

TEST_F(InstallerOnX, PreviewWindowOpensAt560AndClosingItQuits) {
  for (const char* name : {"welcome", "installing"}) {
    SCOPED_TRACE(name);
    Installer in(*desktop_);
    ASSERT_TRUE(in.start({"--preview", name}));
    ASSERT_TRUE(in.widthBecomes(560));
    pause(1.0);
    desktop_->shot(in.window(), std::string("preview-") + name);
    // One window.
    EXPECT_EQ(tovrin::test::listWindows(desktop_->display(), {.pid = in.program().pid(), .onlyVisible = true}),
              std::vector<std::string>{in.window()});
    // The window manager's close quits, also on a preview's running screen.
    desktop_->run("wmctrl", {"-i", "-c", in.window()});
    EXPECT_EQ(in.program().wait(10), 0);
  }
}

TEST_F(InstallerOnX, InstallAllowNextOnboardingDone) {
  standin::StandinDaemon daemon(noMulticamInstalls());
  ASSERT_TRUE(daemon.listen(48271)) << "port 48271 taken";
  const QPoint allow = allowButtonAt();
  ASSERT_FALSE(allow.isNull());

  Installer in(*desktop_);
  in.scenario("SAY='1 ==> runtime installed\n1 ==> daemon running'\n");
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->shot(in.window(), "welcome");
  desktop_->key(in.window(), "Return");  // Get Started
  pause(0.8);
  desktop_->shot(in.window(), "agents");
  desktop_->key(in.window(), "Return");  // Install (Cursor was found, so it is ticked)
  // The script ran with the chosen agent; the helper restarted in the support folder.
  const std::string status = in.home() + "/Library/Application Support/Tovrin/input-accessibility.json";
  ASSERT_TRUE(in.fileAppears(status)) << in.program().errorOutput();
  EXPECT_NE(in.record().find("targets cursor"), std::string::npos) << in.record();
  pause(1.5);
  desktop_->shot(in.window(), "accessibility");
  // Allow, then Allow in the helper's own dialog.
  ASSERT_NO_FATAL_FAILURE(allowInBoth(in, allow));
  ASSERT_TRUE(in.fileAppears(in.home() + "/.config/tovrin/accessibility-consent.json", 10));
  pause(3.0);  // the helper reports it, the poll picks it up, the screen swaps
  desktop_->shot(in.window(), "accessibility-granted");
  desktop_->key(in.window(), "Return");  // Next
  pause(0.8);
  desktop_->shot(in.window(), "result");
  desktop_->key(in.window(), "Return");  // Next: nothing lacks multi-camera shortcuts
  ASSERT_TRUE(in.widthBecomes(720));
  EXPECT_EQ(daemon.callCount("premiere.multicamShortcuts"), 1u);
  pause(1.5);
  desktop_->shot(in.window(), "onboarding");
  desktop_->key(in.window(), "Return");  // Done: the window fades out and the program ends
  EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
}

// Installing again with a release whose script copies a new helper bundle over the running one
// (as every update does): the old helper, its executable now deleted on disk, is ended and the
// new one runs; it holds the consent given to the same path, so Allow turns the screen granted.
TEST_F(InstallerOnX, InstallingAgainRestartsAReplacedHelperAndTheConsentHolds) {
  standin::StandinDaemon daemon(noMulticamInstalls());
  ASSERT_TRUE(daemon.listen(48271)) << "port 48271 taken";
  const QPoint allow = allowButtonAt();
  ASSERT_FALSE(allow.isNull());

  Installer in(*desktop_);
  const std::string update = in.root() + "/update/Tovrin.app";
  copyHelper(update, "com.tovrin.input");
  in.scenario("HELPER='" + update + "'\n");
  const std::string status = in.home() + "/Library/Application Support/Tovrin/input-accessibility.json";
  auto statusPid = [&] {
    auto j = nlohmann::json::parse(tovrin::test::readFile(status), nullptr, false);
    return j.is_object() ? j.value("pid", 0) : 0;
  };
  auto exeOf = [](int pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  };

  // The first install; Allow in the installer, then in the helper's own dialog.
  ASSERT_NO_FATAL_FAILURE(startAndInstall(in));
  ASSERT_TRUE(in.fileAppears(status)) << in.program().errorOutput();
  pause(1.5);
  ASSERT_NO_FATAL_FAILURE(allowInBoth(in, allow));
  ASSERT_TRUE(in.fileAppears(in.home() + "/.config/tovrin/accessibility-consent.json", 10));
  int first = 0;
  ASSERT_TRUE(tovrin::test::eventually([&] {
    first = statusPid();
    return first > 0 && tovrin::test::readFile(status).find("\"trusted\":true") != std::string::npos;
  }, 10));
  pause(1.0);
  desktop_->run("wmctrl", {"-i", "-c", in.window()});
  ASSERT_EQ(in.program().wait(10), 0) << in.program().errorOutput();

  // The second install replaces the helper's bundle while that helper runs.
  ASSERT_NO_FATAL_FAILURE(startAndInstall(in));
  // The old helper is ended; the new one runs from the same place, not from a deleted file.
  int second = 0;
  ASSERT_TRUE(tovrin::test::eventually([&] {
    second = statusPid();
    return second > 0 && second != first;
  }, 20)) << "the helper whose executable was replaced still runs: " << exeOf(first);
  EXPECT_TRUE(tovrin::test::eventually([&] { return ::kill(first, 0) != 0; }, 5));
  EXPECT_EQ(exeOf(second), fs::canonical(in.home() + "/Library/Application Support/Tovrin/input/Tovrin.app")
                                   .string() + "/Contents/MacOS/tovrin-input-helper");
  pause(1.0);
  desktop_->shot(in.window(), "accessibility-again");
  desktop_->click(in.window(), allow);
  // The helper holds the consent already; should it still show its dialog, Allow there too.
  std::vector<std::string> again;
  if (tovrin::test::eventually([&] {
        again = tovrin::test::listWindows(desktop_->display(), Desktop::titled("Tovrin accessibility"));
        return !again.empty();
      }, 2, 0.05)) {
    pause(0.3);
    desktop_->click(again.front(), {370, 120});
  }
  pause(3.0);  // the helper reports it, the poll picks it up, the screen swaps
  desktop_->shot(in.window(), "accessibility-again-granted");
  desktop_->key(in.window(), "Return");  // Next
  pause(0.8);
  desktop_->key(in.window(), "Return");  // Next: nothing lacks multi-camera shortcuts
  ASSERT_TRUE(in.widthBecomes(720)) << "the screen did not turn granted";
  desktop_->key(in.window(), "Return");  // Done
  EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
}

// Every program running from the bundle with this identifier ends with the test.
struct EndsWithTheTest {
  std::string identifier;
  ~EndsWithTheTest() {
    for (const auto& p : desktop::systemWorkspace().runningPrograms())
      if (p.bundleIdentifier == identifier && p.pid > 0) ::kill(p.pid, SIGTERM);
  }
};

// Claude Desktop chosen among the agents: the result screen hands the plugin archive over (the
// window turns into the companion docked beside Claude, the heart is dragged onto Claude's
// window); then the daemon names a Premiere lacking its multi-camera shortcuts: the editor
// opens from its bundle, the guide docks beside its Keyboard Shortcuts dialog with the glow
// around it, and once the daemon reports the shortcuts complete, Next leads to onboarding.
TEST_F(InstallerOnX, ClaudeDesktopStepThenTheMulticamGuideThenDone) {
  const QPoint claudeRow = laidOutAt("agents", [](InstallerView& v) -> QWidget* {
    auto* s = qobject_cast<AgentsScreen*>(v.screenView());
    return s ? static_cast<QWidget*>(s->rows().at(std::size_t(AgentHost::claudeDesktop))) : nullptr;
  });
  ASSERT_FALSE(claudeRow.isNull());
  const QPoint allow = allowButtonAt();
  ASSERT_FALSE(allow.isNull());

  Installer in(*desktop_);
  // The editor the daemon names: the stand-in's bundle with an identifier of this test's own.
  EndsWithTheTest editor{"com.adobe.PremierePro.test" + std::to_string(::getpid())};
  const std::string appPath = tovrin::test::copyEditorBundle(in.root(), "Adobe Premiere Pro 2025", editor.identifier);
  auto install = [&](bool connected, bool complete) {
    return nlohmann::json{{"name", "Adobe Premiere Pro 2025"}, {"appPath", appPath}, {"channel", "release"},
                          {"connected", connected}, {"suggestedKey", 5}, {"enableKey", complete ? nlohmann::json(5) : nlohmann::json()},
                          {"missing", complete ? nlohmann::json{{"enable", false}, {"cameras", nlohmann::json::array()}}
                                               : nlohmann::json{{"enable", true}, {"cameras", {1, 2}}}}};
  };
  auto shortcuts = [&](const nlohmann::json& record) {
    return nlohmann::json{{"premiere.multicamShortcuts", {{{"result", {{"installs", {record}}}}}}}};
  };
  standin::StandinDaemon daemon(nlohmann::json{{"methods", shortcuts(install(false, false))}});
  ASSERT_TRUE(daemon.listen(48271)) << "port 48271 taken";

  in.installClaude("700,200,500,400");
  in.scenario("SAY='1 ==> installed'\nSTATE=1\n");  // the script builds the plugin archive
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->key(in.window(), "Return");  // Get Started
  pause(0.8);
  desktop_->click(in.window(), claudeRow);
  pause(0.5);
  desktop_->shot(in.window(), "agents-claude-desktop");
  desktop_->key(in.window(), "Return");  // Install
  EXPECT_TRUE(tovrin::test::eventually([&] { return in.record().find("targets ") != std::string::npos; }, 30));
  EXPECT_NE(in.record().find("targets claude-desktop,cursor"), std::string::npos) << in.record();
  pause(1.5);  // the script, the helper's restart
  ASSERT_NO_FATAL_FAILURE(allowInBoth(in, allow));
  pause(3.0);  // the helper reports it, the poll picks it up, the screen swaps
  desktop_->key(in.window(), "Return");  // Next
  pause(1.0);
  desktop_->shot(in.window(), "claude-desktop-intro");
  EXPECT_TRUE(in.claudeEvents("url").empty());

  // Open Claude Plugins: Claude gets its plugins page, the window turns into the companion 20 px
  // inside the top-left corner of Claude's screen, beside Claude's window.
  desktop_->key(in.window(), "Return");
  ASSERT_TRUE(tovrin::test::eventually([&] { return !in.claudeEvents("url").empty(); }, 20))
      << in.program().errorOutput();
  EXPECT_EQ(in.claudeEvents("url")[0].value("url", ""), "claude://claude.ai/customize/plugins");
  ASSERT_TRUE(in.widthBecomes(320));
  pause(1.0);  // the dock move and the fade
  const std::string claude = desktop_->window("Claude");
  ASSERT_FALSE(claude.empty());
  // Claude's window was just mapped, and the companion may still be on its way.
  Geometry companion, chat;
  tovrin::test::eventually([&] {
    companion = desktop_->client(in.window());
    chat = desktop_->client(claude);
    return companion.width == 320 && std::abs(companion.x - 20) <= 3 && companion.x + companion.width < chat.x;
  }, 10, 0.1);
  EXPECT_EQ(companion.width, 320);
  EXPECT_NEAR(companion.x, 20, 3);
  EXPECT_GE(companion.y, 20);
  EXPECT_LE(companion.y, 20 + 40);  // below the top edge by the margin and at most a title bar
  EXPECT_LT(companion.x + companion.width, chat.x) << "the companion lies beside Claude, not over it";
  desktop_->screenShot("claude-desktop-companion");

  // The heart from its well (under the 32 px title strip and the 22 px padding, 136 tall) onto
  // Claude's window: Claude takes the archive the script built.
  const QPoint well(companion.x + companion.width / 2, companion.y + 32 + 22 + 136 / 2);
  desktop_->drag(well, {chat.x + chat.width / 2, chat.y + chat.height / 2});
  ASSERT_TRUE(tovrin::test::eventually([&] { return !in.claudeEvents("drop").empty(); }, 10));
  EXPECT_EQ(in.claudeEvents("drop")[0]["paths"], nlohmann::json::array({in.home() + "/Tovrin.zip"}));
  pause(1.5);  // the window refits to the finishing block
  desktop_->shot(in.window(), "claude-desktop-dropped");

  // Finish (Return, back in the companion after the drag): the glow fades, the daemon names the
  // editor: the multi-camera screen in the full layout again.
  desktop_->activateAndKey(in.window(), "Return");
  ASSERT_TRUE(in.widthBecomes(560));
  EXPECT_EQ(daemon.callCount("premiere.multicamShortcuts"), 1u);
  pause(1.0);
  desktop_->shot(in.window(), "multicam");

  // Open Adobe Premiere Pro 2025 (Return): the editor starts from its bundle and the window
  // turns into the guide.
  desktop_->key(in.window(), "Return");
  ASSERT_FALSE(desktop_->window("Untitled - Adobe Premiere Pro 2025").empty());
  ASSERT_TRUE(in.widthBecomes(320));
  // The editor is connected now: asked for its Keyboard Shortcuts dialog, the daemon makes the
  // stand-in open it.
  nlohmann::json connected = shortcuts(install(true, false));
  connected["premiere.openKeyboardShortcuts"] = {{{"signalApp", "USR1"}, {"result", {{"opened", true}}}}};
  daemon.setScenario(nlohmann::json{{"methods", connected}});
  const std::string dialog = desktop_->window("Keyboard Shortcuts");
  ASSERT_FALSE(dialog.empty());
  const std::string glowWindow = desktop_->window("Tovrin glow", std::chrono::seconds(15));
  ASSERT_FALSE(glowWindow.empty()) << in.program().errorOutput();
  EXPECT_EQ(daemon.callCount("premiere.openKeyboardShortcuts"), 1u);
  pause(1.5);  // the glow follows the dialog; the steps face comes in
  Geometry guide, panel, glow;
  tovrin::test::eventually([&] {  // the glow was just mapped, the guide may still be moving
    guide = desktop_->client(in.window());
    panel = desktop_->client(dialog);
    glow = desktop_->client(glowWindow);
    return std::abs(guide.x + guide.width - (1280 - 20)) <= 3 && guide.x > panel.x + panel.width &&
           glow.x < panel.x && glow.y < panel.y && glow.x + glow.width > panel.x + panel.width &&
           glow.y + glow.height > panel.y + panel.height;
  }, 10, 0.1);
  // The guide: 320 wide, 20 px inside the top-right corner of the editor's screen, clear of the
  // dialog.
  EXPECT_EQ(guide.width, 320);
  EXPECT_NEAR(guide.x + guide.width, 1280 - 20, 3);
  EXPECT_LE(guide.y, 20 + 40);
  EXPECT_GT(guide.x, panel.x + panel.width) << "the guide lies beside the dialog, not over it";
  // The glow lies around the dialog (around its frame: without a compositing manager it draws
  // outward and never covers the dialog).
  EXPECT_LT(glow.x, panel.x);
  EXPECT_LT(glow.y, panel.y);
  EXPECT_GT(glow.x + glow.width, panel.x + panel.width);
  EXPECT_GT(glow.y + glow.height, panel.y + panel.height);
  EXPECT_LT(glow.width, panel.width + 200) << "a glow around this dialog, not around the screen";
  desktop_->screenShot("multicam-guide");

  // The user assigned the shortcuts: the guide says so, Next (Return) ends the setup; nothing is
  // left to set up, so onboarding follows in its wide layout, and Done quits.
  daemon.setScenario(nlohmann::json{{"methods", shortcuts(install(true, true))}});
  pause(3.0);
  desktop_->screenShot("multicam-ready");
  desktop_->activateAndKey(in.window(), "Return");
  ASSERT_TRUE(in.widthBecomes(720)) << in.program().errorOutput();
  EXPECT_TRUE(desktop_->noWindow("Tovrin glow")) << "the glow went with the guide";
  pause(1.5);
  // Out of the dock: centred on the screen again, all of it on the screen.
  Geometry wide;
  tovrin::test::eventually([&] {
    wide = desktop_->client(in.window());
    return std::abs(wide.x + wide.width / 2 - 640) <= 3;
  }, 10, 0.1);
  EXPECT_EQ(wide.width, 720);
  EXPECT_NEAR(wide.x + wide.width / 2, 640, 3);
  EXPECT_GE(wide.y, 0);
  EXPECT_LE(wide.y + wide.height, 900);
  desktop_->shot(in.window(), "onboarding-after-multicam");
  desktop_->key(in.window(), "Return");  // Done
  EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
}

// The version a Premiere bundle states reaches the welcome screen's compatibility card when it
// is too old. An empty one counts as none; an absurd one (markup, a run of 400 digits, 1 kB in
// all) shows as the plain text it begins with: the window stays on the screen, Get Started stays
// disabled and the program runs on.
TEST_F(InstallerOnX, AnEmptyOrAbsurdEditorVersionShowsAsPlainText) {
  struct Case {
    std::string name, version;  // version as XML text
  };
  const std::string absurd = "1.0 &lt;b&gt;bold&lt;/b&gt; &lt;img src=x&gt; &amp;amp; " + std::string(400, '9') +
                             " " + [] {
                               std::string words;
                               for (int i = 0; i < 160; ++i) words += "build ";
                               return words;
                             }();
  int plainHeight = 0;
  for (const Case& c : {Case{"version-empty", ""}, Case{"version-absurd", absurd}}) {
    SCOPED_TRACE(c.name);
    Installer in(*desktop_);
    in.premiereVersion(c.version);
    ASSERT_TRUE(in.start());
    ASSERT_TRUE(in.widthBecomes(560));
    pause(1.0);
    desktop_->shot(in.window(), c.name);
    const Geometry g = desktop_->client(in.window());
    EXPECT_EQ(g.width, 560);
    EXPECT_LE(g.y + g.height, 900) << "the whole window on the screen";
    // The version is shortened to a few words: the card holds its text in a line or two more.
    if (c.version.empty()) plainHeight = g.height;
    else EXPECT_LT(g.height, plainHeight + 60);
    desktop_->key(in.window(), "Return");  // Get Started is disabled
    pause(0.8);
    EXPECT_EQ(desktop_->client(in.window()).height, g.height) << "still the welcome screen";
    EXPECT_TRUE(in.program().running());
    desktop_->run("wmctrl", {"-i", "-c", in.window()});
    EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
  }
}

TEST_F(InstallerOnX, UninstallAfterTheConfirmation) {
  const QPoint link = laidOutAt("welcome", [](InstallerView& v) -> QWidget* {
    auto* s = qobject_cast<WelcomeScreen*>(v.screenView());
    return s ? static_cast<QWidget*>(s->uninstallLink()) : nullptr;
  });
  const QPoint button = laidOutAt("uninstall", [](InstallerView& v) -> QWidget* {
    return v.confirmation() ? v.confirmation()->uninstallButton() : nullptr;
  });
  ASSERT_FALSE(link.isNull());
  ASSERT_FALSE(button.isNull());
  Installer in(*desktop_);
  in.scenario("SAY='1 ==> removed'\n");
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->click(in.window(), link);
  pause(0.6);
  desktop_->shot(in.window(), "uninstall-confirmation");
  // Return does nothing over the confirmation; Uninstall does.
  desktop_->key(in.window(), "Return");
  pause(0.5);
  EXPECT_FALSE(fs::exists(in.release() / ".record"));
  desktop_->click(in.window(), button);
  ASSERT_TRUE(in.fileAppears((in.release() / ".record").string()));
  // The script makes its record first and writes it after: wait for the line, not the file.
  EXPECT_TRUE(tovrin::test::eventually([&] { return in.record().find("uninstall.mjs") != std::string::npos; }))
      << in.record();
  pause(1.5);
  desktop_->shot(in.window(), "uninstalled");
  desktop_->key(in.window(), "Return");  // Done
  EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
}

// Script output no screen should trip over: markup, a very long line, 1 MiB, invalid UTF-8.
TEST_F(InstallerOnX, AFailingScriptShowsItsOutputAsPlainText) {
  Installer in(*desktop_);
  in.scenario("SAY='1 <b>bold</b> <img src=x> &amp;\n2 " + std::string(3000, 'w') +
              "\n2 Error: it failed'\nBIG=1\nBAD_UTF8=1\nEXIT=1\n");
  ASSERT_NO_FATAL_FAILURE(startAndInstall(in));
  ASSERT_TRUE(in.fileAppears((in.release() / ".record").string()));
  pause(3.0);
  desktop_->shot(in.window(), "failed");
  EXPECT_TRUE(in.program().running());
  const Geometry g = desktop_->geometry(in.window());
  EXPECT_EQ(g.width, 560);
  EXPECT_LT(g.height, 900);  // the output scrolls in its box; the window stays on the screen
  desktop_->run("wmctrl", {"-i", "-c", in.window()});
  EXPECT_EQ(in.program().wait(10), 0) << in.program().errorOutput();
}

// Closed by the window manager, or its window destroyed by another program: either way the
// window goes at once and the program stays until the script has ended.
TEST_F(InstallerOnX, ClosingWhileTheScriptRunsWaitsForIt) {
  for (const bool destroyed : {false, true}) {
    SCOPED_TRACE(destroyed ? "destroyed" : "closed");
    Installer in(*desktop_);
    in.scenario("SLEEP=3\n");
    ASSERT_NO_FATAL_FAILURE(startAndInstall(in));
    ASSERT_TRUE(in.fileAppears((in.release() / ".pid").string()));
    const auto closed = std::chrono::steady_clock::now();
    if (destroyed) {
      xcb_connection_t* c = xcb_connect(desktop_->display().c_str(), nullptr);
      ASSERT_FALSE(xcb_connection_has_error(c));
      // Checked, so the server has carried it out before this connection closes: a server that
      // sees the hang-up first (a busy machine) closes the connection with the request unread.
      xcb_generic_error_t* error =
          xcb_request_check(c, xcb_destroy_window_checked(c, xcb_window_t(std::stoul(in.window()))));
      EXPECT_EQ(error, nullptr);
      std::free(error);
      xcb_disconnect(c);
    } else {
      desktop_->run("wmctrl", {"-i", "-c", in.window()});
    }
    // The window goes at once; the program stays until the script has ended (and the helper
    // restarted), then ends normally.
    EXPECT_TRUE(desktop_->noWindow("Tovrin Installer"));
    EXPECT_TRUE(in.program().running());
    EXPECT_EQ(in.program().wait(30), 0) << in.program().errorOutput();
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
    EXPECT_GT(waited, 1.5);
  }
}

TEST_F(InstallerOnX, AReleaseWithFilesMissingBlocksGetStarted) {
  Installer in(*desktop_);
  fs::remove(in.release() / "scripts/install.mjs");
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->shot(in.window(), "release-incomplete");
  desktop_->key(in.window(), "Return");
  pause(1.0);
  // Still the welcome screen: no header, so the window kept its height; nothing ran.
  EXPECT_FALSE(fs::exists(in.release() / ".record"));
  EXPECT_TRUE(in.program().running());
  desktop_->run("wmctrl", {"-i", "-c", in.window()});
  EXPECT_EQ(in.program().wait(10), 0);
}

}  // namespace
}  // namespace tovrin::installer
