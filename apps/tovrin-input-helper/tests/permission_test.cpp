// The status file, the permission request and its poll, on a virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "InputPermission.h"
#include "harness.h"
#include "inputTestSupport.h"
#include "json/json.h"

namespace tovrin::input {
namespace {

struct FakeTrust {
  bool trusted = false;
  int prompts = 0;
  int queries = 0;
  InputPermission::Trust trust() {
    return {[this] { ++queries; return trusted; }, [this] { ++prompts; }};
  }
};

json::Value status(const std::string& path) { return json::parse(tovrin::test::readFile(path)); }

TEST(InputPermission, StatusFileIsWrittenAndRewrittenEveryTick) {
  test::ShortHome home;
  ui::VirtualClock clock;
  FakeTrust trust;
  InputPermission permission(home.support(), trust.trust(), clock);
  permission.start();
  EXPECT_EQ(status(permission.statusPath()), json::parse("{\"trusted\":false,\"pid\":" + std::to_string(getpid()) + "}"));
  EXPECT_EQ(tovrin::test::readFile(permission.statusPath()).find(' '), std::string::npos);
  // Deleted: back within one tick. Granted: says so within one tick.
  std::filesystem::remove(permission.statusPath());
  clock.advance(0.29);
  EXPECT_FALSE(std::filesystem::exists(permission.statusPath()));
  clock.advance(0.02);
  EXPECT_TRUE(std::filesystem::exists(permission.statusPath()));
  // Edited in place or replaced by another file: put right within one tick.
  tovrin::test::writeFile(permission.statusPath(), "{\"trusted\":true,\"pid\":1}");
  clock.advance(0.3);
  EXPECT_EQ(status(permission.statusPath())["trusted"], false);
  {
    // File times come from a coarse clock: let it move on so the edit is a new version.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::FILE* f = std::fopen(permission.statusPath().c_str(), "r+");
    std::fputs("{}", f);
    std::fclose(f);
  }
  clock.advance(0.3);
  EXPECT_EQ(status(permission.statusPath())["pid"], getpid());
  trust.trusted = true;
  clock.advance(0.3);
  EXPECT_EQ(status(permission.statusPath())["trusted"], true);
}

TEST(InputPermission, MissingFolderIsWrittenOnceItExists) {
  test::ShortHome home;
  ui::VirtualClock clock;
  FakeTrust trust;
  InputPermission permission(home.support(), trust.trust(), clock);
  permission.start();
  std::filesystem::remove_all(home.path() + "/Library");
  clock.advance(0.6);   // writes fail silently
  EXPECT_FALSE(std::filesystem::exists(permission.statusPath()));
  std::filesystem::create_directories(home.support());
  clock.advance(0.3);
  EXPECT_TRUE(std::filesystem::exists(permission.statusPath()));
}

TEST(InputPermission, RequestPromptsAndPollsUntilTrusted) {
  test::ShortHome home;
  ui::VirtualClock clock;
  FakeTrust trust;
  InputPermission permission(home.support(), trust.trust(), clock);
  permission.start();
  permission.requestAccessibilityAccess();
  permission.requestAccessibilityAccess();
  EXPECT_EQ(trust.prompts, 2);
  EXPECT_TRUE(permission.polling());
  // One rewrite timer and one poll: two timers, however often it was asked.
  EXPECT_EQ(clock.pendingCount(), 2u);
  clock.advance(1.0);
  EXPECT_TRUE(permission.polling());
  trust.trusted = true;
  clock.advance(0.3);
  EXPECT_FALSE(permission.polling());
  EXPECT_EQ(status(permission.statusPath())["trusted"], true);
  EXPECT_EQ(clock.pendingCount(), 1u);
  // Already trusted: neither a prompt nor a poll, and the status is written.
  std::filesystem::remove(permission.statusPath());
  permission.requestAccessibilityAccess();
  EXPECT_EQ(trust.prompts, 2);
  EXPECT_FALSE(permission.polling());
  EXPECT_EQ(status(permission.statusPath())["trusted"], true);
}

TEST(InputPermission, StatusFileIsWrittenWithinOneTickOfTheGrant) {
  test::ShortHome home;
  ui::VirtualClock clock;
  FakeTrust trust;
  InputPermission permission(home.support(), trust.trust(), clock);
  permission.start();
  clock.advance(0.1);
  permission.requestAccessibilityAccess();
  clock.advance(0.05);
  trust.trusted = true;
  // The poll (started at 0.1 s) answers at 0.4 s; the status rewrite already did at 0.3 s.
  clock.advance(0.16);
  EXPECT_EQ(status(permission.statusPath())["trusted"], true);
}

}  // namespace
}  // namespace tovrin::input
