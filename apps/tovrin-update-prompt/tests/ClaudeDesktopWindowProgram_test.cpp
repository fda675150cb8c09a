// tovrin-update-prompt --claude-desktop as the outside side runs it: a private X server, the
// stand-in chat app installed in $HOME/Applications, xdotool at the keys and the mouse, and
// screenshots of the live window probed at the layout's geometry.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "childProgram.h"
#include "harness.h"
#include "machineLock.h"
#include "windowSearch.h"
#include "xsession.h"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using test::json;
using test::runOnDisplay;
using test::runProcess;

using Geometry = test::WindowGeometry;
using test::clientGeometry;
using test::windowGeometry;

std::vector<json> eventsOf(const std::string& path, const std::string& event) {
  std::vector<json> v;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded() && j.value("event", "") == event) v.push_back(j);
  }
  return v;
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


// The companion's layout in its content area: the 32 px title strip, 22 px padding, the heart's
// well (150 x 136, centred), 16 px, then the route (or, after the drop, the finishing block).
constexpr int kWellTop = 32 + 22, kWellHeight = 136, kRouteGap = 16;

bool darkBackground(QColor c) { return std::max({c.red(), c.green(), c.blue()}) < 100; }
bool textLike(QColor c) { return std::max({c.red(), c.green(), c.blue()}) > 120; }
bool lavenderLike(QColor c) { return c.blue() > 150 && c.blue() > c.red() + 20 && c.blue() > c.green() + 40; }
bool buttonLavender(QColor c) {  // Theme::lavender (196, 162, 255), opaque
  return std::abs(c.red() - 196) < 20 && std::abs(c.green() - 162) < 20 && c.blue() > 235;
}

class ClaudeDesktopWindowLive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.error();
    home = tmp.path() / "home";
    const fs::path claude = home / "Applications" / "Claude.app";
    fs::create_directories(claude.parent_path());
    fs::copy(CHAT_STANDIN_BUNDLE, claude, fs::copy_options::recursive);
    log = tmp.file("claude.log");
    std::ofstream(claude / "Contents" / "Resources" / "standin.conf")
        << "log " << log << "\ndelay-ms 1000\nframe 700,200,500,400\n";
    // A relative archive path with a space, quotes and a newline.
    const std::string name = "plug in's \"v2\"\n.zip";
    std::ofstream(tmp.path() / name) << "PK";
    archive = (tmp.path() / name).string();
    ASSERT_TRUE(prompt.start(UPDATE_PROMPT_PROGRAM, {"--available", "0.4.1", "--claude-desktop", name},
                             {{"DISPLAY", x.display()}, {"HOME", home.string()}, {"QT_QPA_PLATFORM", "xcb"}},
                             tmp.path().string()));
    window = test::findWindow(x.display(), {.name = "^Tovrin$", .onlyVisible = true});
    ASSERT_FALSE(window.empty()) << prompt.errorOutput();
    ASSERT_TRUE(test::eventually([&] { return clientGeometry(x.display(), window).width == 560; }, 5, 0.05))
        << runOnDisplay(x.display(), "xwininfo", {"-id", window});
  }
  void TearDown() override {
    prompt.stop();
    for (auto& s : eventsOf(log, "start")) kill(pid_t(s["pid"].get<int>()), SIGTERM);
  }

  // Return opens Claude; the window turns into the companion docked beside it.
  void openClaude() {
    runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", window});
    runOnDisplay(x.display(), "xdotool", {"key", "Return"});
    // The link goes to the Claude Desktop found first among this user's programs.
    ASSERT_TRUE(test::eventually([&] { return !eventsOf(log, "url").empty(); }, 20, 0.05))
        << "Claude Desktops running:\n" << test::runningProgramsEndingIn("/Claude.app/Contents/MacOS/Claude");
    EXPECT_EQ(eventsOf(log, "url")[0]["url"], "claude://claude.ai/customize/plugins");
    ASSERT_TRUE(test::eventually([&] { return clientGeometry(x.display(), window).width == 320; }, 5, 0.05))
        << runOnDisplay(x.display(), "xwininfo", {"-id", window});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the dock move and the fade
    // Docked 20 px inside the top-left corner of Claude's screen (read again while it moves).
    test::eventually([&] {
      client = clientGeometry(x.display(), window);
      return client.width == 320 && std::abs(windowGeometry(x.display(), window).x - 20) <= 3;
    }, 10, 0.1);
  }
  QImage screenshot(const std::string& name) {
    const std::string path = std::string(TOVRIN_PNG_DIR) + "/" + name;
    runOnDisplay(x.display(), "import", {"-window", "root", path});
    QImage image(QString::fromStdString(path));
    EXPECT_FALSE(image.isNull()) << path;
    return image.convertToFormat(QImage::Format_RGB32);
  }
  void xdo(const std::vector<std::string>& args) { runOnDisplay(x.display(), "xdotool", args); }
  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  // Carries the heart from its well to `to` in small steps, rests there until the target has
  // answered, and lets go.
  void dragHeartTo(int toX, int toY) {
    const int fromX = client.x + client.width / 2, fromY = client.y + kWellTop + kWellHeight / 2;
    xdo({"mousemove", std::to_string(fromX), std::to_string(fromY)});
    pause(300);
    xdo({"mousedown", "1"});
    pause(100);
    for (int i = 1; i <= 20; ++i) {
      xdo({"mousemove", std::to_string(fromX + (toX - fromX) * i / 20), std::to_string(fromY + (toY - fromY) * i / 20)});
      pause(25);
    }
    for (int i = 0; i < 6; ++i) {
      pause(150);
      xdo({"mousemove", std::to_string(toX + 1), std::to_string(toY + 1 - (i % 2))});
    }
    pause(500);
    xdo({"mouseup", "1"});
  }

  test::MachineLock claudeDesktop{test::kClaudeDesktopLock};  // first made, last gone
  test::XSession x{{1280, 800, true, false}};
  test::TempDir tmp;
  fs::path home;
  std::string log, archive, window;
  test::Program prompt;
  Geometry client;
};

TEST_F(ClaudeDesktopWindowLive, DocksBesideClaudeWithTheRouteUnderTheWellAndEndsWhenClosed) {
  openClaude();
  // The companion: its content 320 wide, 20 px inside the top-left corner of Claude's screen.
  const Geometry frame = windowGeometry(x.display(), window);
  EXPECT_NEAR(frame.x, 20, 3);
  EXPECT_LE(frame.y, 20 + 2 * 25);  // xdotool adds the title bar once more under openbox
  const QImage shot = screenshot("claude-desktop-companion.png");

  // The well ends where the layout puts it, and the route heading starts 16 px below it: the
  // rows in between are background only, the heading's text follows right after.
  const int wellBottom = client.y + kWellTop + kWellHeight;
  const int left = client.x + 22, right = client.x + client.width - 22;
  int lavender = 0;
  for (int y = wellBottom - 3; y <= wellBottom; ++y)
    for (int px = client.x + 85; px < client.x + 235; ++px) lavender += lavenderLike(shot.pixelColor(px, y));
  EXPECT_GT(lavender, 60) << "the well's dashed bottom edge";
  for (int y = wellBottom + 2; y < wellBottom + kRouteGap; ++y)
    for (int px = left; px < right; ++px)
      ASSERT_TRUE(darkBackground(shot.pixelColor(px, y))) << "at " << px - client.x << "," << y - client.y;
  int text = 0;
  for (int y = wellBottom + kRouteGap; y < wellBottom + kRouteGap + 14; ++y)
    for (int px = left; px < right; ++px) text += textLike(shot.pixelColor(px, y));
  EXPECT_GT(text, 20) << "the route heading";

  // Closing the window ends the program.
  runOnDisplay(x.display(), "xdotool", {"windowactivate", "--sync", window});
  runOnDisplay(x.display(), "xdotool", {"key", "alt+F4"});
  EXPECT_EQ(prompt.wait(10), 0) << prompt.errorOutput();
  EXPECT_EQ(prompt.errorOutput().find("QPainter"), std::string::npos) << prompt.errorOutput();
}

TEST_F(ClaudeDesktopWindowLive, ADropOnClaudeShowsTheDoneButtonWhichEndsTheProgram) {
  openClaude();
  dragHeartTo(950, 400);  // the middle of Claude's window
  ASSERT_TRUE(test::eventually([&] { return !eventsOf(log, "drop").empty(); }, 10, 0.05));
  EXPECT_EQ(eventsOf(log, "drop")[0]["paths"], json::array({archive}));
  pause(1500);  // the window refits to the finishing block
  Geometry last;
  test::eventually([&] {  // the refit is over once two reads agree
    client = clientGeometry(x.display(), window);
    const bool settled = client == last;
    last = client;
    return settled;
  }, 10, 0.25);
  const QImage shot = screenshot("claude-desktop-finishing.png");

  // The Done button: a lavender capsule 180 wide, found down a line 30 px inside its left end.
  const int centre = client.x + client.width / 2;
  int top = -1, rows = 0;
  for (int y = client.y + kWellTop + kWellHeight; y < client.y + client.height; ++y) {
    if (buttonLavender(shot.pixelColor(centre - 60, y))) {
      if (top < 0) top = y;
      ++rows;
    } else if (top >= 0) {
      break;
    }
  }
  ASSERT_GE(top, 0) << "no Done button drawn";
  EXPECT_GE(rows, 34);
  EXPECT_LE(rows, 42);
  const int middle = top + rows / 2;
  int span = 0;
  for (int px = client.x; px < client.x + client.width; ++px) span += buttonLavender(shot.pixelColor(px, middle));
  EXPECT_NEAR(span, 180 - 30, 30) << "the capsule less the title's letters";

  // Pressing it ends the program after the glow's fade.
  xdo({"mousemove", std::to_string(centre), std::to_string(middle)});
  pause(200);
  xdo({"click", "1"});
  EXPECT_EQ(prompt.wait(10), 0) << prompt.errorOutput();
  // Nothing drew through an effect nested in another (Qt warns about its painters then).
  EXPECT_EQ(prompt.errorOutput().find("QPainter"), std::string::npos) << prompt.errorOutput();
}

}  // namespace
}  // namespace tovrin
