// The heart drag as the user does it: a private X server with a window manager, the finish
// screen in a host program, the stand-in chat app installed in $HOME/Applications, and
// xdotool moving the real pointer. The stand-ins' logs say what each program received.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "childProgram.h"
#include "harness.h"
#include "machineLock.h"
#include "xsession.h"

namespace tovrin::handoff {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovrin::test::runOnDisplay;
using tovrin::test::TempDir;
using tovrin::test::XSession;
using tovrin::test::Program;

std::vector<json> readLog(const std::string& path) {
  std::vector<json> v;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) v.push_back(j);
  }
  return v;
}

std::vector<json> eventsOf(const std::string& path, const std::string& event) {
  std::vector<json> v;
  for (auto& j : readLog(path))
    if (j.value("event", "") == event) v.push_back(j);
  return v;
}

using tovrin::test::eventually;

// Copies a built stand-in bundle (its program copied, not linked) into `folder` with settings.
std::string installStandin(const std::string& builtBundle, const fs::path& folder, const std::string& settings) {
  const fs::path to = folder / fs::path(builtBundle).filename();
  fs::create_directories(folder);
  fs::copy(builtBundle, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  fs::create_directories(to / "Contents" / "Resources");
  std::ofstream(to / "Contents" / "Resources" / "standin.conf") << settings;
  return to.string();
}


struct Point {
  int x, y;
};

class HeartDrag : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp.path() / "home";
    archive = (tmp.path() / "tovrin plugin's \"v2\".zip").string();
    std::ofstream(archive) << "PK";
    claudeLog = tmp.file("claude.log");
    filesLog = tmp.file("files.log");
  }
  void TearDown() override {
    host.stop();
    for (const std::string& log : {claudeLog, filesLog})
      for (auto& s : eventsOf(log, "start")) kill(pid_t(s["pid"].get<int>()), SIGTERM);
  }
  // Installs Claude (refusing drops or not), starts the host with --open and waits until the
  // well is shown beside Claude's window.
  void openClaude(bool refuse) {
    ASSERT_TRUE(X().ok()) << X().error();
    installStandin(CHAT_STANDIN_BUNDLE, home / "Applications",
                   "log " + claudeLog + "\ndelay-ms 300\nframe 400,150,700,520\n" + (refuse ? "refuse\n" : ""));
    ASSERT_TRUE(host.start(DRAG_HOST_PROGRAM, {"--archive", archive, "--open"},
                           {{"DISPLAY", X().display()}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}}));
    const json heart = host.waitEvent("heart");
    ASSERT_FALSE(heart.is_null());
    heartAt = {heart["x"], heart["y"]};
    ASSERT_TRUE(eventually([&] { return !eventsOf(claudeLog, "window").empty(); }, 40, 0.05));
    // The link goes to the Claude Desktop found first among this user's programs.
    ASSERT_TRUE(eventually([&] { return !eventsOf(claudeLog, "url").empty(); }, 40, 0.05))
        << "Claude Desktops running:\n" << tovrin::test::runningProgramsEndingIn("/Claude.app/Contents/MacOS/Claude");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
  }
  void xdo(const std::vector<std::string>& args) { runOnDisplay(X().display(), "xdotool", args); }
  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Presses on the heart, carries it to `to` in small steps and rests there; then releases it
  // (or presses Escape first).
  void drag(Point to, bool escape = false) {
    xdo({"mousemove", std::to_string(heartAt.x), std::to_string(heartAt.y)});
    pause(300);
    xdo({"mousedown", "1"});
    pause(100);
    for (int i = 1; i <= 20; ++i) {
      xdo({"mousemove", std::to_string(heartAt.x + (to.x - heartAt.x) * i / 20),
           std::to_string(heartAt.y + (to.y - heartAt.y) * i / 20)});
      pause(25);
    }
    // Rest over the target until it has answered the last position (a release before that
    // loses the drop).
    for (int i = 0; i < 6; ++i) {
      pause(150);
      xdo({"mousemove", std::to_string(to.x + 1), std::to_string(to.y + 1 - (i % 2))});
    }
    pause(500);
    if (escape) {
      xdo({"key", "Escape"});
      pause(200);
    }
    xdo({"mouseup", "1"});
  }
  void screenshot(const std::string& name) {
    runOnDisplay(X().display(), "import", {"-window", "root", std::string(TOVRIN_PNG_DIR) + "/" + name});
  }

  // The private X server, made on first use (with a compositing manager when `compositor`).
  XSession& X() {
    if (!xs) xs = std::make_unique<XSession>(tovrin::test::XSessionOptions{1280, 800, true, compositor});
    return *xs;
  }
  tovrin::test::MachineLock claudeDesktop{tovrin::test::kClaudeDesktopLock};  // first made, last gone
  bool compositor = false;
  std::unique_ptr<XSession> xs;
  TempDir tmp;
  fs::path home;
  std::string archive, claudeLog, filesLog;
  Program host;
  Point heartAt{};
  const Point onClaude{750, 410};
};

TEST_F(HeartDrag, DropOnClaudeHandsTheArchiveOverWithTheCopyAction) {
  openClaude(false);
  screenshot("x11-waiting-glow.png");
  drag(onClaude);
  const json put = host.waitEvent("putDown");
  ASSERT_FALSE(put.is_null());
  EXPECT_TRUE(put["accepted"].get<bool>());
  EXPECT_TRUE(put["overClaude"].get<bool>());
  ASSERT_TRUE(eventually([&] { return !eventsOf(claudeLog, "drop").empty(); }, 40, 0.05));
  const auto drops = eventsOf(claudeLog, "drop");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0]["paths"], json::array({archive}));
  EXPECT_EQ(drops[0]["action"], "copy");
  // The deep link went to Claude once, from a second copy that handed it over.
  const auto urls = eventsOf(claudeLog, "url");
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_EQ(urls[0]["url"], "claude://claude.ai/customize/plugins");
  // The screen moved on to the finishing block; Return finishes after the glow's fade.
  bool dropped = false;
  for (auto& j : host.seen) dropped |= j.value("event", "") == "state" && j["dropped"].get<bool>();
  EXPECT_TRUE(dropped);
  pause(300);
  screenshot("x11-finishing-glow.png");
  xdo({"search", "--sync", "--name", "^Tovrin$", "windowactivate", "--sync"});
  pause(200);
  xdo({"key", "Return"});
  EXPECT_FALSE(host.waitEvent("finished", 10).is_null());
  EXPECT_EQ(host.wait(10), 0);
}

// Hand-overs wherever Claude's window takes the drop: its middle, the band of the glow that lies
// over its edge, and with a compositing manager (the glow window then covers the whole window).
struct HandOverCase {
  const char* name;
  bool compositor;
  Point to;
};
void PrintTo(const HandOverCase& c, std::ostream* os) { *os << c.name; }

class HeartDragHandOver : public HeartDrag, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(HeartDragHandOver, ReachesClaude) {
  compositor = GetParam().compositor;
  openClaude(false);
  drag(GetParam().to);
  const json put = host.waitEvent("putDown");
  ASSERT_FALSE(put.is_null());
  EXPECT_TRUE(put["accepted"].get<bool>()) << tovrin::test::readFile(claudeLog);
  EXPECT_TRUE(put["overClaude"].get<bool>());
  EXPECT_TRUE(eventually([&] { return eventsOf(claudeLog, "drop").size() == 1; }, 10, 0.05));
}

INSTANTIATE_TEST_SUITE_P(
    Places, HeartDragHandOver,
    ::testing::Values(HandOverCase{"OnTheGlowBand", false, {412, 420}},
                      HandOverCase{"WithACompositor", true, {750, 410}},
                      HandOverCase{"OnTheGlowBandWithACompositor", true, {412, 420}}),
    [](const auto& info) { return std::string(info.param.name); });

// Drops that are not a hand-over: the heart flies home and Claude's log shows no drop.
struct MissCase {
  const char* name;
  bool refuse;
  bool onFiles;
  Point to;
  bool escape;
  bool accepted, overClaude;
};

void PrintTo(const MissCase& c, std::ostream* os) { *os << c.name; }

class HeartDragMiss : public HeartDrag, public ::testing::WithParamInterface<MissCase> {};

TEST_P(HeartDragMiss, FliesHomeAndHandsNothingOver) {
  const MissCase& c = GetParam();
  Program files;
  ASSERT_TRUE(X().ok()) << X().error();
  if (c.onFiles) {
    const fs::path bundle = installStandin(FILES_STANDIN_BUNDLE, tmp.path() / "elsewhere", "");
    ASSERT_TRUE(files.start((bundle / "Contents/MacOS/Files").string(),
                            {"--log", filesLog, "--frame", "20,450,330,300"},
                            {{"DISPLAY", X().display()}, {"QT_QPA_PLATFORM", "xcb"}}));
    ASSERT_TRUE(eventually([&] { return !eventsOf(filesLog, "window").empty(); }, 40, 0.05));
  }
  openClaude(c.refuse);
  screenshot(std::string("x11-before-") + c.name + ".png");
  drag(c.to, c.escape);
  const json put = host.waitEvent("putDown");
  ASSERT_FALSE(put.is_null());
  EXPECT_EQ(put["accepted"].get<bool>(), c.accepted) << tovrin::test::readFile(filesLog) << tovrin::test::readFile(claudeLog);
  EXPECT_EQ(put["overClaude"].get<bool>(), c.overClaude);
  EXPECT_NEAR(put["x"].get<double>(), c.to.x + 1, 2);
  EXPECT_NEAR(put["y"].get<double>(), c.to.y + 1, 2);
  screenshot(std::string("x11-after-") + c.name + ".png");
  pause(500);
  EXPECT_TRUE(eventsOf(claudeLog, "drop").empty());
  for (auto& j : host.seen) EXPECT_FALSE(j.value("event", "") == "state" && j["dropped"].get<bool>());
  if (c.refuse) {
    EXPECT_FALSE(eventsOf(claudeLog, "refused").empty());
  }
  if (c.overClaude) {
    EXPECT_GE(eventsOf(claudeLog, "activated").size(), 1u);
  }
  if (c.onFiles) {
    const auto drops = eventsOf(filesLog, "drop");
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0]["paths"], json::array({archive}));
  }
  files.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Drops, HeartDragMiss,
    ::testing::Values(MissCase{"RefusedByClaude", true, false, {750, 410}, false, false, true},
                      MissCase{"TakenByAnotherProgram", false, true, {180, 600}, false, true, false},
                      MissCase{"OnTheDesktop", false, false, {1200, 760}, false, false, false},
                      MissCase{"EscapeOverClaude", false, false, {750, 410}, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::handoff
