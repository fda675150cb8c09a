// The built tovrin-installer as its users run it. Its command line (an unknown preview name, no
// display) needs no X server. The rest runs under a private X server with openbox: the program
// copied into an installer bundle whose release folder holds the stand-in Node runtime and
// scripts, the real input helper in the support folder, Adobe's plugin installer and a Premiere
// below the home folder, and the stand-in daemon on its port. Keys reach the window as X events;
// the one button without a key (Allow, the uninstall link and button) is clicked where the same
// screen lays it out offscreen; the helper's own dialog is clicked like its own tests do.
#include <gtest/gtest.h>

#include <QFontDatabase>

#include <chrono>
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
#include "releaseFolder.h"
#include "screens/AccessibilityScreen.h"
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

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
 public:
  Desktop() : x_(tovrin::test::XSessionOptions{1280, 900, true, false}) {}
  bool ok() const { return x_.ok(); }
  const std::string& error() const { return x_.error(); }
  const std::string& display() const { return x_.display(); }

  std::string run(const std::string& program, const std::vector<std::string>& args) {
    return runOnDisplay(x_.display(), program, args);
  }
  // The window with this exact title; "" when none shows within `timeout_s`.
  std::string window(const std::string& title, double timeout_s = 20) {
    std::string id;
    tovrin::test::eventually([&] {
      id = run("xdotool", {"search", "--onlyvisible", "--limit", "1", "--name", "^" + title + "$"});
      id = id.substr(0, id.find('\n'));
      return !id.empty();
    }, timeout_s);
    return id;
  }
  Geometry geometry(const std::string& id) {
    Geometry g;
    const std::string out = run("xdotool", {"getwindowgeometry", "--shell", id});
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq);
      const int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") g.x = v;
      if (k == "Y") g.y = v;
      if (k == "WIDTH") g.width = v;
      if (k == "HEIGHT") g.height = v;
    }
    return g;
  }
  void key(const std::string& id, const std::string& key) { run("xdotool", {"key", "--window", id, key}); }
  void click(const std::string& id, QPoint at) {
    run("xdotool", {"mousemove", "--window", id, std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
  }
  void shot(const std::string& id, const std::string& name) {
    fs::create_directories(std::string(TOVRIN_BINARY_DIR) + "/ui-shots");
    run("import", {"-window", id, std::string(TOVRIN_BINARY_DIR) + "/ui-shots/installer-live-" + name + ".png"});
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
  for (int i = 0; i < 30; ++i) {
    desk.clock.advance(0.1);
    QCoreApplication::processEvents();
  }
  QWidget* w = find(view);
  if (!w) return {};
  return w->mapTo(&view, w->rect().center());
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
    const fs::path premiere = home_ + "/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app/Contents";
    fs::create_directories(premiere);
    std::ofstream(premiere / "Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleShortVersionString</key>"
           "<string>25.1</string></dict></plist>";
    fs::create_directories(home_ + "/.cursor");
  }
  ~Installer() {
    program_.stop();
    for (const char* file : {".hold-pid", ".pid"}) {
      std::ifstream in(release() / file);
      int pid = 0;
      if (in >> pid && pid > 0) ::kill(pid, SIGKILL);
    }
    // The helper this run started.
    std::ifstream status(home_ + "/Library/Application Support/Tovrin/input-accessibility.json");
    std::string s((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    if (auto at = s.find("\"pid\""); at != std::string::npos) {
      const int pid = std::atoi(s.c_str() + s.find(':', at) + 1);
      if (pid > 0) ::kill(pid, SIGKILL);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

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
    const std::string all = desktop_->run("xdotool", {"search", "--onlyvisible", "--pid",
                                                      std::to_string(in.program().pid())});
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    // The window manager's close quits, also on a preview's running screen.
    desktop_->run("wmctrl", {"-i", "-c", in.window()});
    EXPECT_EQ(in.program().wait(10), 0);
  }
}

TEST_F(InstallerOnX, InstallAllowNextOnboardingDone) {
  standin::StandinDaemon daemon(nlohmann::json{
      {"methods", {{"premiere.multicamShortcuts", {{{"result", {{"installs", nlohmann::json::array()}}}}}}}}});
  ASSERT_TRUE(daemon.listen(48271)) << "port 48271 taken";
  const QPoint allow = laidOutAt("accessibility", [](InstallerView& v) -> QWidget* {
    auto* s = qobject_cast<AccessibilityScreen*>(v.screenView());
    return s ? s->allowButton() : nullptr;
  });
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
  desktop_->click(in.window(), allow);
  // The helper's own dialog; Allow there.
  const std::string dialog = desktop_->window("Tovrin accessibility");
  ASSERT_FALSE(dialog.empty());
  pause(0.3);
  desktop_->click(dialog, {370, 120});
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
  EXPECT_NE(in.record().find("uninstall.mjs"), std::string::npos) << in.record();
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
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->key(in.window(), "Return");
  pause(0.8);
  desktop_->key(in.window(), "Return");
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

TEST_F(InstallerOnX, ClosingWhileTheScriptRunsWaitsForIt) {
  Installer in(*desktop_);
  in.scenario("SLEEP=3\n");
  ASSERT_TRUE(in.start());
  ASSERT_TRUE(in.widthBecomes(560));
  pause(1.0);
  desktop_->key(in.window(), "Return");
  pause(0.8);
  desktop_->key(in.window(), "Return");
  ASSERT_TRUE(in.fileAppears((in.release() / ".pid").string()));
  const auto closed = std::chrono::steady_clock::now();
  desktop_->run("wmctrl", {"-i", "-c", in.window()});
  // The window goes at once; the program stays until the script has ended (and the helper
  // restarted), then ends normally.
  EXPECT_TRUE(tovrin::test::eventually([&] {
    return desktop_->run("xdotool", {"search", "--onlyvisible", "--name", "^Tovrin Installer$"}).empty();
  }, 5));
  EXPECT_TRUE(in.program().running());
  EXPECT_EQ(in.program().wait(30), 0) << in.program().errorOutput();
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  EXPECT_GT(waited, 1.5);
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
