// tovrin-update-prompt --claude-desktop as the outside side runs it: a private X server, the
// stand-in chat app installed in $HOME/Applications, xdotool at the keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "childProgram.h"
#include "harness.h"
#include "xsession.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::runOnDisplay;
using test::runProcess;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

Geometry geometryOf(const std::string& display, const std::string& window) {
  // "Window N\n  Position: X,Y (screen: 0)\n  Geometry: WxH\n"
  const std::string out = runOnDisplay(display, "xdotool", {"getwindowgeometry", window});
  Geometry g;
  std::sscanf(out.c_str() + out.find("Position:"), "Position: %d,%d", &g.x, &g.y);
  std::sscanf(out.c_str() + out.find("Geometry:"), "Geometry: %dx%d", &g.width, &g.height);
  return g;
}

std::vector<json> eventsOf(const std::string& path, const std::string& event) {
  std::vector<json> v;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("event", "") == event) v.push_back(j);
  }
  return v;
}

bool waitFor(const std::function<bool()>& condition, double timeout_s = 15) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

TEST(ClaudeDesktopWindowProgram, AMissingArchiveIsAClearError) {
  test::TempDir tmp;
  for (const std::string& archive : {tmp.file("not here.zip"), std::string("relative/\"missing\".zip"), tmp.path().string()}) {
    auto r = runProcess(UPDATE_PROMPT_PROGRAM, {"--preview", "x", "--claude-desktop", archive},
                        {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}, 20);
    EXPECT_EQ(r.status, 1) << archive;
    EXPECT_NE(r.err.find("no plugin archive at "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(ClaudeDesktopWindowProgram, OpensClaudeDocksBesideItAndEndsWhenClosed) {
  test::XSession x({1280, 800, true, false});
  ASSERT_TRUE(x.ok()) << x.error();
  test::TempDir tmp;
  const fs::path home = tmp.path() / "home";
  const fs::path claude = home / "Applications" / "Claude.app";
  fs::create_directories(claude.parent_path());
  fs::copy(CHAT_STANDIN_BUNDLE, claude, fs::copy_options::recursive);
  const std::string log = tmp.file("claude.log");
  std::ofstream(claude / "Contents" / "Resources" / "standin.conf") << "log " << log << "\ndelay-ms 1000\nframe 700,200,500,400\n";
  // A relative archive path with a space, quotes and a newline.
  const std::string name = "plug in's \"v2\"\n.zip";
  std::ofstream(tmp.path() / name) << "PK";

  test::Program prompt;
  ASSERT_TRUE(prompt.start(UPDATE_PROMPT_PROGRAM, {"--available", "0.4.1", "--claude-desktop", name},
                           {{"DISPLAY", x.display()}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}},
                           tmp.path().string()));
  std::string window = runOnDisplay(x.display(), "xdotool", {"search", "--sync", "--name", "^Tovrin$"});
  window = window.substr(0, window.find('\n'));
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(waitFor([&] { return std::abs(geometryOf(x.display(), window).width - 560) <= 4; }, 5))
      << runOnDisplay(x.display(), "xdotool", {"getwindowgeometry", window});

  runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", window});
  runOnDisplay(x.display(), "xdotool", {"key", "Return"});
  ASSERT_TRUE(waitFor([&] { return !eventsOf(log, "url").empty(); }, 20));
  EXPECT_EQ(eventsOf(log, "url")[0]["url"], "claude://claude.ai/customize/plugins");
  // The companion: 320 wide, 20 px inside the top-left corner of Claude's screen.
  ASSERT_TRUE(waitFor([&] { return std::abs(geometryOf(x.display(), window).width - 320) <= 4; }, 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const Geometry g = geometryOf(x.display(), window);
  EXPECT_NEAR(g.x, 20, 3);
  EXPECT_LE(g.y, 20 + 2 * 25);  // xdotool adds the title bar once more under openbox
  runOnDisplay(x.display(), "import", {"-window", "root", std::string(TOVRIN_PNG_DIR) + "/claude-desktop-companion.png"});

  // Closing the window ends the program.
  runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", window});
  runOnDisplay(x.display(), "xdotool", {"key", "alt+F4"});
  EXPECT_EQ(prompt.wait(10), 0);
  for (auto& s : eventsOf(log, "start")) kill(pid_t(s["pid"].get<int>()), SIGTERM);
}

}  // namespace
}  // namespace tovrin
