// The built tovrin-installer's window under a private X server with openbox, as a user meets it:
// a second launch brings the running installer to the front and ends; a crash leaves nothing
// that blocks the next launch; previews are left out of that; a window destroyed by another
// program ends an idle installer as a close does; the logo comes from the bundle's resources;
// Tab shows where the focus is. Each run has its own home and runtime folder, so runs never meet.
#include <gtest/gtest.h>

#include <QImage>

#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>

#include "childProgram.h"
#include "harness.h"
#include "qtTestSupport.h"
#include "releaseFolder.h"
#include "windowSearch.h"
#include "xsession.h"

namespace tovrin::installer {
namespace {

namespace fs = std::filesystem;
using tovrin::test::eventually;
using tovrin::test::runOnDisplay;

std::string installerPath() { return tovrin::test::toolPath("tovrin-installer"); }

class Desk {
 public:
  Desk() : x_(tovrin::test::XSessionOptions{1280, 900, true, false}) {}
  bool ok() const { return x_.ok(); }
  const std::string& error() const { return x_.error(); }
  const std::string& display() const { return x_.display(); }
  std::string run(const std::string& program, const std::vector<std::string>& args) {
    return runOnDisplay(x_.display(), program, args);
  }
  // The visible windows of a program, as decimal ids.
  std::vector<std::string> windowsOf(pid_t pid) {
    return tovrin::test::listWindows(x_.display(), {.pid = pid, .onlyVisible = true});
  }
  // The program's first visible window ("" and a failed test when none shows).
  std::string windowOf(pid_t pid) { return tovrin::test::findWindow(x_.display(), {.pid = pid, .onlyVisible = true}); }
  std::string active() {
    std::string id = run("xdotool", {"getactivewindow"});
    return id.substr(0, id.find('\n'));
  }
  // The managed client window stacked highest, as a decimal id.
  std::string top() {
    const std::string out = run("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    const auto at = out.rfind("0x");
    if (at == std::string::npos) return {};
    return std::to_string(std::stoul(out.substr(at), nullptr, 16));
  }
  QImage shot(const std::string& id, const std::string& name) {
    fs::create_directories(std::string(TOVRIN_BINARY_DIR) + "/ui-shots");
    const std::string path = std::string(TOVRIN_BINARY_DIR) + "/ui-shots/installer-live-" + name + ".png";
    run("import", {"-window", id, path});
    return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_ARGB32);
  }

 private:
  tovrin::test::XSession x_;
};

// A user: a home folder, a private runtime folder, and the installer in a bundle of its own.
class User {
 public:
  explicit User(Desk& desk) : desk_(desk) {
    home_ = (dir_.path() / "home").string();
    runtime_ = (dir_.path() / "run").string();
    fs::create_directories(home_);
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all);
    bundle_ = tovrin::test::buildRelease(dir_.path());
    fs::copy_file(installerPath(), bundle_ + "/Contents/MacOS/tovrin-installer");
    fs::permissions(bundle_ + "/Contents/MacOS/tovrin-installer", fs::perms(0755));
  }
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_}, {"XDG_RUNTIME_DIR", runtime_}, {"DISPLAY", desk_.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  }
  std::string program() const { return bundle_ + "/Contents/MacOS/tovrin-installer"; }
  bool start(tovrin::test::Program& p, const std::vector<std::string>& args = {}) { return p.start(program(), args, env()); }
  // A launch run to its end, as a second launch is.
  tovrin::test::ProcessResult launch(const std::vector<std::string>& args = {}, double timeout_s = 30) {
    return tovrin::test::runProcess(program(), args, env(), timeout_s);
  }
  std::string resources() const { return bundle_ + "/Contents/Resources"; }

 private:
  Desk& desk_;
  tovrin::test::TempDir dir_;
  std::string home_, runtime_, bundle_;
};

class InstallerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    desk_ = std::make_unique<Desk>();
    if (!desk_->ok()) GTEST_SKIP() << "no X server: " << desk_->error();
  }
  std::unique_ptr<Desk> desk_;
};

TEST_F(InstallerWindow, ASecondLaunchBringsTheRunningOneForwardAndEnds) {
  User user(*desk_);
  tovrin::test::Program first;
  ASSERT_TRUE(user.start(first));
  const std::string window = desk_->windowOf(first.pid());
  ASSERT_FALSE(window.empty()) << first.errorOutput();
  // A preview is left out of the rule: it opens a window of its own while the installer runs,
  // and goes in front of it.
  tovrin::test::Program preview;
  ASSERT_TRUE(user.start(preview, {"--preview", "agents"}));
  const std::string other = desk_->windowOf(preview.pid());
  ASSERT_FALSE(other.empty()) << preview.errorOutput();
  desk_->run("xdotool", {"windowactivate", "--sync", other});
  ASSERT_TRUE(eventually([&] { return desk_->active() == other; }, 5, 0.1));

  const auto started = std::chrono::steady_clock::now();
  const auto second = user.launch();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // The running installer's window is in front and active; still one window, and it runs on.
  EXPECT_TRUE(eventually([&] { return desk_->active() == window && desk_->top() == window; }, 10, 0.1))
      << "active " << desk_->active() << ", top " << desk_->top() << ", installer " << window;
  EXPECT_EQ(desk_->windowsOf(first.pid()).size(), 1u);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(preview.running());
  desk_->shot("root", "second-launch");

  // A window minimized away comes back too.
  desk_->run("xdotool", {"windowminimize", "--sync", window});
  EXPECT_EQ(user.launch().status, 0);
  EXPECT_TRUE(eventually([&] { return desk_->active() == window; }, 10, 0.1));
  desk_->run("wmctrl", {"-i", "-c", window});
  EXPECT_EQ(first.wait(10), 0) << first.errorOutput();
  EXPECT_EQ(first.errorOutput(), "");
}

TEST_F(InstallerWindow, AnInstallerThatCrashedDoesNotBlockTheNextLaunch) {
  User user(*desk_);
  {
    tovrin::test::Program crashed;
    ASSERT_TRUE(user.start(crashed));
    ASSERT_FALSE(desk_->windowOf(crashed.pid()).empty());
    ::kill(crashed.pid(), SIGKILL);
    EXPECT_EQ(crashed.wait(10), 128 + SIGKILL);
  }
  tovrin::test::Program next;
  ASSERT_TRUE(user.start(next));
  const std::string window = desk_->windowOf(next.pid());
  ASSERT_FALSE(window.empty()) << next.errorOutput();
  EXPECT_EQ(next.errorOutput(), "");
  // And it answers later launches in its turn.
  EXPECT_EQ(user.launch().status, 0);
  EXPECT_TRUE(next.running());
  desk_->run("wmctrl", {"-i", "-c", window});
  EXPECT_EQ(next.wait(10), 0);
}

// Another program destroys the installer's window (as a misbehaving tool or a session manager
// may): with no script running, the installer quits as for a close.
TEST_F(InstallerWindow, AWindowDestroyedFromOutsideEndsAnIdleInstaller) {
  User user(*desk_);
  tovrin::test::Program installer;
  ASSERT_TRUE(user.start(installer));
  const std::string window = desk_->windowOf(installer.pid());
  ASSERT_FALSE(window.empty());
  xcb_connection_t* c = xcb_connect(desk_->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_destroy_window(c, xcb_window_t(std::stoul(window)));
  xcb_flush(c);
  EXPECT_EQ(installer.wait(10), 0) << installer.errorOutput();
  xcb_disconnect(c);
}

// The bundle's own logo file is what the welcome screen shows; a broken one is passed over
// without harm.
TEST_F(InstallerWindow, TheLogoComesFromTheBundlesResources) {
  struct Case {
    std::string name;
    bool image;  // a real image (else a broken file)
  };
  for (const Case& c : {Case{"logo-from-bundle", true}, Case{"logo-broken", false}}) {
    SCOPED_TRACE(c.name);
    User user(*desk_);
    const std::string file = user.resources() + "/tovrin-bear-logo.png";
    if (c.image) {
      QImage green(128, 128, QImage::Format_ARGB32);
      green.fill(QColor(0, 255, 0));
      ASSERT_TRUE(green.save(QString::fromStdString(file), "PNG"));
    } else {
      tovrin::test::writeFile(file, "\x89PNG\r\n\x1a\n not really");
    }
    tovrin::test::Program installer;
    ASSERT_TRUE(user.start(installer));
    const std::string window = desk_->windowOf(installer.pid());
    ASSERT_FALSE(window.empty()) << installer.errorOutput();
    tovrin::test::pumpEvents(1.5);  // the welcome screen's entrance
    const QImage shot = desk_->shot(window, c.name);
    ASSERT_FALSE(shot.isNull());
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QColor p = shot.pixelColor(x, y);
        green += p.green() > 200 && p.red() < 80 && p.blue() < 80;
      }
    if (c.image) {
      EXPECT_GT(green, 100 * 100) << "the bear's square, 112 px";
    } else {
      EXPECT_EQ(green, 0);
    }
    EXPECT_TRUE(installer.running());
    desk_->run("wmctrl", {"-i", "-c", window});
    EXPECT_EQ(installer.wait(10), 0) << installer.errorOutput();
  }
}

// Accent pixels in a picture: the focus ring's colour, which nothing else on these screens has.
int accentPixels(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const QColor p = img.pixelColor(x, y);
      n += std::abs(p.red() - 107) < 40 && p.green() < 45 && std::abs(p.blue() - 219) < 40;
    }
  return n;
}

// Tab moves the focus between the rows and buttons, and the window shows where it is.
TEST_F(InstallerWindow, TabShowsWhereTheFocusIs) {
  User user(*desk_);
  tovrin::test::Program installer;
  ASSERT_TRUE(user.start(installer, {"--preview", "agents"}));
  const std::string window = desk_->windowOf(installer.pid());
  ASSERT_FALSE(window.empty());
  desk_->run("xdotool", {"windowactivate", "--sync", window});
  tovrin::test::pumpEvents(1.5);
  QImage last = desk_->shot(window, "focus-0");
  EXPECT_LT(accentPixels(last), 20) << "no ring before the keyboard is used";
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    desk_->run("xdotool", {"key", "--window", window, "Tab"});
    tovrin::test::pumpEvents(0.5);
    const QImage now = desk_->shot(window, "focus-" + std::to_string(i));
    EXPECT_NE(now, last) << "the screen changes with the focus";
    EXPECT_GT(accentPixels(now), 100);
    last = now;
  }
  desk_->run("wmctrl", {"-i", "-c", window});
  EXPECT_EQ(installer.wait(10), 0);
}

}  // namespace
}  // namespace tovrin::installer
