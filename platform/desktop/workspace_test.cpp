// Running programs from /proc and opening bundles, with real processes.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "desktop/bundle.h"
#include "desktop/fakeDesktop.h"
#include "desktop/workspace.h"
#include "harness.h"

namespace tovrin::desktop {
namespace {
namespace fs = std::filesystem;

// A bundle whose program is a copy of a shell script runner: `sleep`, copied so that /proc
// names a file inside the bundle.
std::string makeSleeperBundle(const fs::path& folder, const std::string& name,
                              const std::string& identifier) {
  fs::path b = folder / (name + ".app");
  fs::create_directories(b / "Contents" / "MacOS");
  std::ofstream(b / "Contents" / "Info.plist")
      << "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict>"
      << "<key>CFBundleIdentifier</key><string>" << identifier << "</string>"
      << "<key>CFBundleExecutable</key><string>sleeper</string></dict></plist>\n";
  fs::copy_file("/bin/sleep", b / "Contents" / "MacOS" / "sleeper");
  return b.string();
}

template <class Pred>
bool eventually(Pred pred, double timeout_s = 5) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

std::string uniqueId(const char* what) {
  return std::string("com.tovrin.test.") + what + "." + std::to_string(getpid());
}

TEST(SystemWorkspace, OpensABundleOnceAndFindsItRunningThenTerminatesIt) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  const std::string id = uniqueId("sleeper");
  std::string bundle = makeSleeperBundle(dir.path(), "Sleeper", id);

  OpenResult first = ws.open(bundle, {"30"}, true);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_FALSE(first.alreadyRunning);
  ASSERT_TRUE(eventually([&] { return firstProgramWithIdentifier(ws, id).has_value(); }));
  auto found = firstProgramWithIdentifier(ws, id);
  EXPECT_EQ(found->pid, first.pid);
  EXPECT_EQ(found->bundlePath, fs::canonical(bundle).string());
  EXPECT_EQ(found->executable, fs::canonical(bundle).string() + "/Contents/MacOS/sleeper");

  // The program runs on its own: new session, standard streams on /dev/null.
  EXPECT_EQ(getsid(first.pid), first.pid);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(first.pid) + "/fd/1"), "/dev/null");

  // Its window (as the window system reports it) is what opening it again activates.
  windows.windowList = {fakeWindow(77, first.pid, kNormalLayer, Rect{0, 0, 500, 400})};
  OpenResult again = ws.open(bundle, {"30"}, true);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.alreadyRunning);
  EXPECT_EQ(again.pid, first.pid);
  EXPECT_EQ(windows.activated, std::vector<std::int64_t>{77});
  // Without activation it is found but left alone.
  EXPECT_TRUE(ws.open(bundle, {}, false).alreadyRunning);
  EXPECT_EQ(windows.activated.size(), 1u);

  // The list is in ascending pid order.
  auto all = ws.runningPrograms();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));

  EXPECT_TRUE(ws.isRunning(first.pid));
  EXPECT_TRUE(ws.terminate(first.pid));
  EXPECT_TRUE(eventually([&] { return !ws.isRunning(first.pid); }));
  EXPECT_FALSE(firstProgramWithIdentifier(ws, id));
}

TEST(SystemWorkspace, TwoCopiesTheLowerPidComesFirst) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  const std::string id = uniqueId("twice");
  std::string a = makeSleeperBundle(dir.path(), "A", id);
  std::string b = makeSleeperBundle(dir.path(), "B", id);
  OpenResult ra = ws.open(a, {"30"}, false), rb = ws.open(b, {"30"}, false);
  ASSERT_TRUE(ra.ok && rb.ok);
  ASSERT_TRUE(eventually([&] {
    int n = 0;
    for (auto& p : ws.runningPrograms()) n += p.bundleIdentifier == id;
    return n == 2;
  }));
  EXPECT_EQ(firstProgramWithIdentifier(ws, id)->pid, std::min(ra.pid, rb.pid));
  ws.terminate(ra.pid);
  ws.terminate(rb.pid);
}

TEST(SystemWorkspace, OpenFailuresSayWhyAndStartNothing) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  EXPECT_NE(ws.open(dir.file("None.app"), {}, true).error.find("not a folder"), std::string::npos);

  fs::create_directories(dir.path() / "NoExe.app" / "Contents");
  std::ofstream(dir.path() / "NoExe.app" / "Contents" / "Info.plist")
      << "<plist><dict><key>CFBundleIdentifier</key><string>x</string></dict></plist>";
  EXPECT_NE(ws.open(dir.file("NoExe.app"), {}, true).error.find("no CFBundleExecutable"),
            std::string::npos);

  std::string bundle = makeSleeperBundle(dir.path(), "Locked", uniqueId("locked"));
  fs::permissions(bundle + "/Contents/MacOS/sleeper", fs::perms::owner_read | fs::perms::group_read);
  OpenResult r = ws.open(bundle, {}, true);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("cannot run"), std::string::npos);
}

TEST(SystemWorkspace, NeverSignalsGroupsAndReadsZombiesAsGone) {
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  EXPECT_FALSE(ws.terminate(0));
  EXPECT_FALSE(ws.terminate(-1));
  EXPECT_FALSE(ws.isRunning(0));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_TRUE(eventually([&] { return !ws.isRunning(child); }));  // a zombie until reaped
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ws.isRunning(child));
  EXPECT_FALSE(ws.activate(getpid()));  // no window
}

TEST(FakeWorkspace, RecordsAndAnswersLikeTheRealOne) {
  FakeWorkspace ws;
  ws.programs = {{30, "/b", "/B.app", "com.b"}, {10, "/a", "/A.app", "com.a"}, {20, "/a", "/A.app", "com.a"}};
  EXPECT_EQ(firstProgramWithIdentifier(ws, "com.a")->pid, 10);
  EXPECT_FALSE(firstProgramWithIdentifier(ws, ""));
  OpenResult r = ws.open("/A.app", {"x"}, true);
  EXPECT_TRUE(r.alreadyRunning);
  EXPECT_EQ(r.pid, 10);
  EXPECT_EQ(ws.activated, std::vector<pid_t>{10});
  EXPECT_TRUE(ws.terminate(10));
  EXPECT_EQ(firstProgramWithIdentifier(ws, "com.a")->pid, 20);
}

}  // namespace
}  // namespace tovrin::desktop
