// The built program as the outside side starts it: exit statuses, and under a private X server
// with a window manager the panel it shows and the clicks that end it, against the stand-in
// daemon on the real port.
#include "StandinProcess.h"
#include "childProgram.h"
#include "harness.h"
#include "machineLock.h"
#include "windowSearch.h"
#include "xsession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

using tovrin::test::eventually;
using tovrin::test::runOnDisplay;
using tovrin::test::runProcess;
using Json = nlohmann::json;

namespace {

std::string prompt() { return UPDATE_PROMPT_PROGRAM; }
const char* standinDaemon() { return STANDIN_DAEMON_PROGRAM; }

// The program in the background on `display`; its standard error is kept for the checks.
class Running : public tovrin::test::Program {
 public:
  Running(const std::string& display, const std::vector<std::string>& args) {
    start(prompt(), args, {{"DISPLAY", display}, {"QT_QPA_PLATFORM", "xcb"}});
  }
};

using Geometry = tovrin::test::WindowGeometry;

const tovrin::test::WindowQuery kPanel{.name = "^Tovrin Update$", .onlyVisible = true};

// The panel's window once it is on screen and in place: two reads of its geometry agree (the
// window manager places a window just mapped, a panel refits in steps).
std::optional<Geometry> findPanel(const std::string& display) {
  const std::string id = tovrin::test::findWindow(display, kPanel, std::chrono::seconds(10));
  if (id.empty()) return std::nullopt;
  Geometry g, last;
  if (!eventually([&] {
        g = tovrin::test::windowGeometry(display, id);
        const bool settled = g.width > 0 && g == last;
        last = g;
        return settled;
      }, 10, 0.1))
    return std::nullopt;
  return g;
}

// The button row sits 26 px above the bottom edge: Later left of the centre, Update right of
// it, OK in the middle.
void click(const std::string& display, int x, int y) {
  runOnDisplay(display, "xdotool", {"mousemove", std::to_string(x), std::to_string(y)});
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  runOnDisplay(display, "xdotool", {"click", "1"});
}
void clickLater(const std::string& d, const Geometry& g) { click(d, g.x + 215 - 80, g.y + g.height - 46); }
void clickUpdate(const std::string& d, const Geometry& g) { click(d, g.x + 215 + 80, g.y + g.height - 46); }
void clickOk(const std::string& d, const Geometry& g) { click(d, g.x + 215, g.y + g.height - 46); }

TEST(UpdatePromptProgram, WithoutAVersionOnOfferStatus2AndNothingElse) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--preview"}, {"--installed", "0.2.0"}, {"--claude-desktop", "a.zip"},
        {"--available"}, {"--claude-desktop", "a.zip", "--preview"}}) {
    auto r = runProcess(prompt(), args, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, 20);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST(UpdatePromptProgram, NoDisplayIsAClearErrorNotACrash) {
  auto r = runProcess(prompt(), {"--preview", "done"}, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no X display"), std::string::npos) << r.err;
  r = runProcess(prompt(), {"--available", "0.4.0"}, {{"DISPLAY", ":65000"}, {"QT_QPA_PLATFORM", "xcb"}}, 20);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open the X display \":65000\""), std::string::npos) << r.err;
}

TEST(UpdatePromptProgram, PreviewDoneCentredAndOkEnds) {
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Running p(x.display(), {"--preview", "done"});
  auto g = findPanel(x.display());
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 430);
  EXPECT_NEAR(g->x + g->width / 2.0, 640, 1);
  EXPECT_NEAR(g->y + g->height / 2.0, 400, 1);
  // Above ordinary windows, on every workspace, out of the taskbar.
  const std::string id = tovrin::test::findWindow(x.display(), kPanel);
  ASSERT_FALSE(id.empty());
  std::string props;
  eventually([&] {  // the window manager applies the states in its own time
    props = runOnDisplay(x.display(), "xprop", {"-id", id, "_NET_WM_STATE", "_NET_WM_DESKTOP"});
    return props.find("SKIP_TASKBAR") != std::string::npos && props.find("ABOVE") != std::string::npos &&
           props.find("4294967295") != std::string::npos;
  }, 3, 0.05);
  EXPECT_NE(props.find("_NET_WM_STATE_ABOVE"), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << props;
  EXPECT_NE(props.find("4294967295"), std::string::npos) << props;
  EXPECT_EQ(p.wait(0.3), -1);
  clickOk(x.display(), *g);
  EXPECT_EQ(p.wait(5), 0) << p.errorOutput();
}

TEST(UpdatePromptProgram, LaterEnds) {
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Running p(x.display(), {"--preview", "failed", "--available", "0.4.0"});
  auto g = findPanel(x.display());
  ASSERT_TRUE(g);
  clickLater(x.display(), *g);
  EXPECT_EQ(p.wait(5), 0) << p.errorOutput();
}

// Pressed on its header (held as a hand holds it), the panel takes the keyboard: each Tab moves a
// visible focus ring to the other button, and Space presses the focused one.
TEST(UpdatePromptProgram, TabShowsTheFocusAndSpacePresses) {
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Running p(x.display(), {"--preview", "failed", "--available", "0.4.0"});
  auto g = findPanel(x.display());
  ASSERT_TRUE(g);
  const std::string d = x.display();
  runOnDisplay(d, "xdotool", {"mousemove", std::to_string(g->x + 215), std::to_string(g->y + 22), "mousedown", "1"});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  runOnDisplay(d, "xdotool", {"mouseup", "1"});
  runOnDisplay(d, "xdotool", {"mousemove", "5", "5"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string id = tovrin::test::findWindow(d, kPanel);
  ASSERT_FALSE(id.empty());
  // The pixels' signature of the panel as it shows now.
  auto picture = [&](const std::string& name) {
    std::filesystem::create_directories(std::string(TOVRIN_BINARY_DIR) + "/ui-shots");
    const std::string path = std::string(TOVRIN_BINARY_DIR) + "/ui-shots/update-live-" + name + ".png";
    runOnDisplay(d, "import", {"-window", id, path});
    return runOnDisplay(d, "identify", {"-format", "%#", path});
  };
  std::string last = picture("focus-0");
  for (int i = 1; i <= 2; ++i) {
    runOnDisplay(d, "xdotool", {"key", "Tab"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string now = picture("focus-" + std::to_string(i));
    EXPECT_NE(now, last) << "Tab " << i << " shows where the focus went";
    last = now;
  }
  // Activation put the focus on Later, the first Tab on Update, the second back on Later.
  runOnDisplay(d, "xdotool", {"key", "space"});
  EXPECT_EQ(p.wait(5), 0) << p.errorOutput();
}

TEST(UpdatePromptProgram, PreviewNeverCallsTheDaemon) {
  tovrin::test::MachineLock port(tovrin::test::kDaemonPortLock);
  tovrin::test::TempDir dir;
  tovrin::standin::StandinProcess daemon(standinDaemon(), Json::object(), dir.path().string(), 48271);
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Running p(x.display(), {"--preview", "x"});
  auto g = findPanel(x.display());
  ASSERT_TRUE(g);
  clickUpdate(x.display(), *g);  // the demo progress; no button any more
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto after = findPanel(x.display());
  ASSERT_TRUE(after);
  EXPECT_LT(after->height, g->height);  // the progress is shorter than the offer
  clickOk(x.display(), *after);
  clickLater(x.display(), *after);
  EXPECT_EQ(p.wait(0.5), -1);  // nothing to press while it "updates"
  EXPECT_TRUE(daemon.events().empty());
}

TEST(UpdatePromptProgram, UpdateThroughTheDaemonThenOk) {
  tovrin::test::MachineLock port(tovrin::test::kDaemonPortLock);
  tovrin::test::TempDir dir;
  tovrin::standin::StandinProcess daemon(
      standinDaemon(),
      {{"methods",
        {{"updates.apply", {{{"result", {{"phase", "checking"}}}}}},
         {"updates.progress",
          {{{"result", {{"phase", "downloading"}, {"progress", 0.5}, {"received", 5}, {"total", 10}}}},
           {{"result", {{"phase", "installing"}, {"progress", 0.9}}}},
           {{"result", {{"phase", "complete"}}}}}}}}},
      dir.path().string(), 48271);
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  tovrin::test::XSession x;
  ASSERT_TRUE(x.ok()) << x.error();
  Running p(x.display(), {"--installed", "0.3.0", "--available", "0.4.0"});
  auto g = findPanel(x.display());
  ASSERT_TRUE(g);
  clickUpdate(x.display(), *g);
  // apply, then three polls at least 0.25 s apart.
  auto calls = [&](const std::string& method) {
    int n = 0;
    for (const auto& e : daemon.events())
      if (e.value("event", "") == "frame") {
        auto j = Json::parse(e.value("data", ""), nullptr, false);
        if (j.is_object() && j.value("method", "") == method) ++n;
      }
    return n;
  };
  eventually([&] { return calls("updates.progress") >= 3; }, 10, 0.05);
  EXPECT_EQ(calls("updates.apply"), 1);
  EXPECT_EQ(calls("updates.progress"), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));  // the panel refits
  auto done = findPanel(x.display());
  ASSERT_TRUE(done);
  EXPECT_EQ(calls("updates.progress"), 3);  // polling has stopped
  for (const auto& e : daemon.events()) {
    if (e.value("event", "") == "close") {
      EXPECT_EQ(e["code"], 1000);
    }
  }
  clickOk(x.display(), *done);
  EXPECT_EQ(p.wait(5), 0) << p.errorOutput();
}

}  // namespace
