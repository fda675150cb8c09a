// The companion window on a real X server with a window manager: docking on the visible area,
// the level and workspace hints the server holds, and their removal.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "xsession.h"

namespace tovrin::companion {
namespace {

struct ProbeOutput {
  std::vector<std::string> lines;
  std::vector<int> rect(const std::string& key) const {
    for (const auto& l : lines)
      if (l.rfind(key + " ", 0) == 0) {
        std::istringstream in(l.substr(key.size() + 1));
        std::vector<int> v(4);
        in >> v[0] >> v[1] >> v[2] >> v[3];
        return v;
      }
    return {};
  }
  std::string joined(const std::string& prefix) const {
    std::string out;
    for (const auto& l : lines)
      if (l.rfind(prefix, 0) == 0) out += l + "\n";
    return out;
  }
};

TEST(CompanionOnX11, DocksHoldsItsLevelAndLetsGo) {
  test::XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  const test::ProcessResult r = test::runProcess(
      test::toolPath("companion_probe"), {},
      {{"DISPLAY", session.display()}, {"QT_QPA_PLATFORM", "xcb"}}, 60);
  ASSERT_EQ(r.status, 0) << r.err;
  ProbeOutput out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) out.lines.push_back(line);

  const auto avail = out.rect("available");
  const auto docked = out.rect("docked");
  const auto client = out.rect("client");
  ASSERT_EQ(avail.size(), 4u) << r.out;
  ASSERT_EQ(docked.size(), 4u) << r.out;
  const int titleBar = docked[3] - client[3];
  EXPECT_GT(titleBar, 0) << "openbox gives the window a title bar";
  // 20 px inside the top and right edges of the visible area; the content 320 wide and 372
  // tall, the frame that plus openbox's title bar and borders.
  EXPECT_EQ(docked[0] + docked[2], avail[0] + avail[2] - 20) << r.out;
  EXPECT_EQ(docked[1], avail[1] + 20) << r.out;
  EXPECT_EQ(client[2], 320) << r.out;
  EXPECT_EQ(client[3], 372) << r.out;
  EXPECT_EQ(docked[3], 372 + titleBar);
  EXPECT_NE(r.out.find("fixed 1"), std::string::npos);

  const std::string level = out.joined("level:");
  EXPECT_NE(level.find("_NET_WM_STATE_ABOVE"), std::string::npos) << level;
  EXPECT_NE(level.find("4294967295"), std::string::npos) << level;  // every desktop
  // A fixed size: the window manager offers neither resizing nor maximizing.
  EXPECT_EQ(level.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << level;
  EXPECT_EQ(level.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << level;
  EXPECT_NE(level.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << level;

  const std::string restored = out.joined("restored:");
  EXPECT_EQ(restored.find("_NET_WM_STATE_ABOVE"), std::string::npos) << restored;
  EXPECT_EQ(restored.find("_NET_WM_STATE_STICKY"), std::string::npos) << restored;
  EXPECT_EQ(restored.find("4294967295"), std::string::npos) << restored;
  EXPECT_NE(r.out.find("visible 1"), std::string::npos);

  // Leaving the dock: centred in the visible area.
  const auto free = out.rect("free");
  ASSERT_EQ(free.size(), 4u);
  EXPECT_EQ(free[2], 480 + docked[2] - client[2]);
  EXPECT_NEAR(free[0] + free[2] / 2.0, avail[0] + avail[2] / 2.0, 1);
  EXPECT_NEAR(free[1] + free[3] / 2.0, avail[1] + avail[3] / 2.0, 1);
}

}  // namespace
}  // namespace tovrin::companion
