// The accessibility permission against copies of the real input helper: the restart (foreign
// copies asked to quit, the helper at its place opened or kept), the socket request and the
// trust read from the status file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include "AccessibilityPermission.h"
#include "InputHelperAccessibility.h"
#include "helperSupport.h"
#include "qtTestSupport.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
namespace fs = std::filesystem;

namespace {

AccessibilityPermission permissionFor(const HelperHome& h) {
  AccessibilityPermission::Services s;
  s.helperIdentifier = h.identifier();
  return AccessibilityPermission(h.home(), s);
}

// Waits for the task on the real clock; its value, or the exception's text as "!text".
template <class T>
std::string finish(ui::Task<T>& t, double timeout_s = 20) {
  if (!tovrin::test::eventually([&] { return t.done(); }, timeout_s)) return "!timeout";
  try {
    return t.result() ? "true" : "false";
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
}

}  // namespace

TEST(AccessibilityPermission, Locations) {
  AccessibilityPermission p("/home/u/");
  EXPECT_EQ(p.appURL(), "/home/u/Library/Application Support/Tovrin/input/Tovrin.app");
  EXPECT_EQ(p.statusURL(), "/home/u/Library/Application Support/Tovrin/input-accessibility.json");
  EXPECT_EQ(p.socketURL(), "/home/u/Library/Application Support/Tovrin/input.sock");
  EXPECT_EQ(AccessibilityPermission::requestLine(), "{\"op\":\"requestAccessibility\"}\n");
  EXPECT_EQ(AccessibilityPermission::requestLine().size(), 30u);
}

TEST(AccessibilityPermission, RestartStartsTheHelperAtItsPlaceAndKeepsItThere) {
  TOVRIN_OFFSCREEN_APP();
  ::unsetenv("DISPLAY");  // the helper runs without a display: never trusted
  HelperHome h;
  h.installHelper();
  fs::create_directories(fs::path(h.home()) / "Library/Application Support/Tovrin");
  // A stale status saying trusted, by a live process: deleted before anything is read.
  const std::string status = h.home() + "/Library/Application Support/Tovrin/input-accessibility.json";
  std::ofstream(status) << "{\"trusted\":true,\"pid\":" << ::getpid() << "}";
  auto p = permissionFor(h);
  auto t = p.restartHelper();
  EXPECT_EQ(finish(t), "false");
  ASSERT_TRUE(tovrin::test::eventually([&] { return h.running().size() == 1; }, 10));
  auto first = h.programs().at(0);
  EXPECT_EQ(fs::canonical(first.bundlePath), fs::canonical(h.appURL()));
  // The helper writes its own status again (not trusted, its own pid).
  ASSERT_TRUE(tovrin::test::eventually([&] { return fs::exists(status); }, 10));
  EXPECT_FALSE(p.isTrustedNow());

  // Again: the copy at its place is not stopped and no second one starts.
  auto again = p.restartHelper();
  EXPECT_EQ(finish(again), "false");
  tovrin::test::pumpEvents(0.5);
  ASSERT_EQ(h.running(), std::vector<pid_t>{first.pid});
}

TEST(AccessibilityPermission, ForeignCopiesAreAskedToQuitFirst) {
  TOVRIN_OFFSCREEN_APP();
  ::unsetenv("DISPLAY");
  HelperHome h;
  h.installHelper();
  const fs::path other = fs::path(h.root()) / "other" / "Tovrin.app";
  copyHelper(other, h.identifier());
  std::string error;
  pid_t foreign = desktop::spawnDetached((other / "Contents/MacOS/tovrin-input-helper").string(), {}, &error);
  ASSERT_GT(foreign, 0) << error;
  ASSERT_TRUE(tovrin::test::eventually([&] { return h.running() == std::vector<pid_t>{foreign}; }, 10));
  auto p = permissionFor(h);
  auto t = p.restartHelper();
  EXPECT_EQ(finish(t), "false");
  auto now = h.programs();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].pid, foreign);
  EXPECT_EQ(fs::canonical(now[0].bundlePath), fs::canonical(h.appURL()));
}

TEST(AccessibilityPermission, RestartFailsWithoutAHelperAtItsPlace) {
  TOVRIN_OFFSCREEN_APP();
  HelperHome h;
  auto p = permissionFor(h);
  auto t = p.restartHelper();
  std::string r = finish(t);
  EXPECT_EQ(r.substr(0, 1), "!") << r;
  EXPECT_NE(r.find("Tovrin.app"), std::string::npos) << r;
}

TEST(AccessibilityPermission, TrustIsBelievedOnlyFromTheHelperAtItsPlace) {
  TOVRIN_OFFSCREEN_APP();
  HelperHome h;
  const fs::path support = fs::path(h.home()) / "Library/Application Support/Tovrin";
  fs::create_directories(support);
  // Alive and trusted, but this test program is not the helper at appURL.
  std::ofstream(support / "input-accessibility.json") << "{\"trusted\":true,\"pid\":" << ::getpid() << "}";
  EXPECT_TRUE(handoff::InputHelperAccessibility::trusted(h.home()));
  auto p = permissionFor(h);
  EXPECT_FALSE(p.isTrustedNow());
  auto t = p.isTrusted();
  EXPECT_EQ(finish(t), "false");
}

TEST(AccessibilityPermission, RequestWritesOneLineToTheSocket) {
  TOVRIN_OFFSCREEN_APP();
  HelperHome h;
  auto p = permissionFor(h);
  p.requestAccessibility();  // nobody listens: returns at once, silently
  fs::create_directories(fs::path(p.socketURL()).parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.socketURL().c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  std::string received;
  std::thread reader([&] {
    int c = ::accept(server, nullptr, nullptr);
    char buf[256];
    ssize_t n;
    while ((n = ::read(c, buf, sizeof buf)) > 0) received.append(buf, size_t(n));
    ::close(c);
  });
  p.requestAccessibility();
  reader.join();
  ::close(server);
  EXPECT_EQ(received, "{\"op\":\"requestAccessibility\"}\n");
}

TEST(AccessibilityPermission, ASocketPathTooLongIsNeverConnected) {
  tovrin::test::TempDir dir;
  // "<home>/Library/Application Support/Tovrin/input.sock" of 104 characters: 105 bytes with
  // its final zero.
  const std::string tail = "/Library/Application Support/Tovrin/input.sock";
  std::string home = dir.path().string() + "/";
  home += std::string(104 - tail.size() - home.size(), 'x');
  AccessibilityPermission p(home);
  ASSERT_EQ(p.socketURL().size(), 104u);
  fs::create_directories(fs::path(p.socketURL()).parent_path());
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, p.socketURL().c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 1), 0);
  p.requestAccessibility();
  pollfd pf{server, POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 200), 0) << "nothing connects";
  ::close(server);
}
