// The accessibility permission against copies of the real input helper: the restart (the copy
// serving this home from elsewhere and a helper whose executable was replaced asked to quit,
// the helper at its place opened or kept, other homes' helpers left alone), the socket request
// and the trust read from the status file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>

#include "AccessibilityPermission.h"
#include "InputHelperAccessibility.h"
#include "childProgram.h"
#include "fakeDesktop.h"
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

// The pid the helper's status file names; 0 when there is none.
pid_t statusPidOf(const HelperHome& h) {
  std::ifstream in(h.home() + "/Library/Application Support/Tovrin/input-accessibility.json");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto at = s.find("\"pid\":");
  return at == std::string::npos ? 0 : pid_t(std::atoi(s.c_str() + at + 6));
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

// A copy from elsewhere that serves this home (its pid in this home's status file) makes way
// for the helper at its place; the helper of another home, a copy of the bundle elsewhere run
// with another HOME, is none of this home's and keeps running.
TEST(AccessibilityPermission, OnlyTheCopyServingThisHomeIsAskedToQuit) {
  TOVRIN_OFFSCREEN_APP();
  ::unsetenv("DISPLAY");
  HelperHome h;
  h.installHelper();
  const fs::path other = fs::path(h.root()) / "other" / "Tovrin.app";
  copyHelper(other, h.identifier());
  const std::string otherHome = h.root() + "/o";
  const fs::path otherApp = fs::path(otherHome) / "Library/Application Support/Tovrin/input/Tovrin.app";
  copyHelper(otherApp, h.identifier());

  std::string error;
  pid_t foreign = desktop::spawnDetached((other / "Contents/MacOS/tovrin-input-helper").string(), {}, &error);
  ASSERT_GT(foreign, 0) << error;
  tovrin::test::Program otherHelper;
  ASSERT_TRUE(otherHelper.start((otherApp / "Contents/MacOS/tovrin-input-helper").string(), {},
                                {{"HOME", otherHome}}, {}, {"DISPLAY"}));
  ASSERT_TRUE(tovrin::test::eventually([&] { return statusPidOf(h) == foreign; }, 10));
  ASSERT_TRUE(tovrin::test::eventually(
      [&] { return fs::exists(otherHome + "/Library/Application Support/Tovrin/input-accessibility.json"); }, 10));
  ASSERT_EQ(h.running().size(), 2u);

  auto p = permissionFor(h);
  auto t = p.restartHelper();
  EXPECT_EQ(finish(t), "false");
  std::vector<pid_t> here;
  for (const auto& program : h.programs()) {
    EXPECT_NE(program.pid, foreign);
    if (program.pid != otherHelper.pid()) {
      EXPECT_EQ(fs::canonical(program.bundlePath), fs::canonical(h.appURL()));
      here.push_back(program.pid);
    }
  }
  ASSERT_EQ(here.size(), 1u);
  EXPECT_TRUE(otherHelper.running()) << "the other home's helper was ended";

  // A copy serving this home that the status file does not name (it has not written it yet, or
  // cannot): known by the home it was started with.
  const std::string status = h.home() + "/Library/Application Support/Tovrin/input-accessibility.json";
  fs::remove(status);
  fs::create_directories(status);  // no helper can write it now
  pid_t late = desktop::spawnDetached((other / "Contents/MacOS/tovrin-input-helper").string(), {}, &error);
  ASSERT_GT(late, 0) << error;
  ASSERT_TRUE(tovrin::test::eventually([&] { return h.running().size() == 3; }, 10));
  tovrin::test::pumpEvents(1.1);  // the permission's workspace lists new programs within a second
  auto again = p.restartHelper();
  EXPECT_EQ(finish(again), "false");
  auto now = h.running();
  std::sort(now.begin(), now.end());
  std::vector<pid_t> expected{here[0], otherHelper.pid()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);
}

// An install copies a new helper bundle over the one that runs: the old helper (its executable
// replaced on disk) is ended and the new one started in its place.
TEST(AccessibilityPermission, AHelperWhoseExecutableWasReplacedIsRestarted) {
  TOVRIN_OFFSCREEN_APP();
  ::unsetenv("DISPLAY");
  HelperHome h;
  h.installHelper();
  auto p = permissionFor(h);
  auto first = p.restartHelper();
  EXPECT_EQ(finish(first), "false");
  ASSERT_TRUE(tovrin::test::eventually([&] { return h.running().size() == 1; }, 10));
  const pid_t old = h.running().at(0);
  ASSERT_TRUE(tovrin::test::eventually([&] { return statusPidOf(h) == old; }, 10));

  fs::remove_all(h.appURL());
  h.installHelper();
  auto programs = h.programs();
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_TRUE(programs[0].executableReplaced);

  auto again = p.restartHelper();
  EXPECT_EQ(finish(again), "false");
  ASSERT_TRUE(tovrin::test::eventually([&] {
    auto now = h.programs();
    return now.size() == 1 && now[0].pid != old;
  }, 10));
  programs = h.programs();
  EXPECT_FALSE(programs[0].executableReplaced);
  EXPECT_EQ(fs::canonical(programs[0].bundlePath), fs::canonical(h.appURL()));
  EXPECT_TRUE(tovrin::test::eventually([&] { return statusPidOf(h) == programs[0].pid; }, 10));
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

// The status file's writer is looked up in the workspace: believed when the workspace reports it
// as a program of the bundle at appURL, also when its executable was replaced on disk.
TEST(AccessibilityPermission, TrustIsBelievedOnlyFromTheHelperAtItsPlace) {
  TOVRIN_OFFSCREEN_APP();
  HelperHome h;
  const fs::path support = fs::path(h.home()) / "Library/Application Support/Tovrin";
  fs::create_directories(support);
  fs::create_directories(h.appURL());
  // Alive and trusted; what the writer is, the workspace says.
  std::ofstream(support / "input-accessibility.json") << "{\"trusted\":true,\"pid\":" << ::getpid() << "}";
  EXPECT_TRUE(handoff::InputHelperAccessibility::trusted(h.home()));
  const std::string exe = fs::canonical(h.appURL()).string() + "/Contents/MacOS/tovrin-input-helper";
  struct Case {
    const char* what;
    std::vector<desktop::RunningProgram> programs;
    bool trusted;
  };
  const Case cases[] = {
      {"the helper at its place", {{::getpid(), exe, fs::canonical(h.appURL()).string(), h.identifier()}}, true},
      {"its executable replaced on disk",
       {{::getpid(), exe, fs::canonical(h.appURL()).string(), h.identifier(), true}}, true},
      {"a copy elsewhere", {{::getpid(), h.root() + "/x/Tovrin.app/Contents/MacOS/tovrin-input-helper",
                             h.root() + "/x/Tovrin.app", h.identifier()}}, false},
      {"a program outside any bundle", {{::getpid(), "/usr/bin/helper", "", ""}}, false},
      {"nothing the workspace can read", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    desktop::FakeWorkspace ws;
    ws.programs = c.programs;
    AccessibilityPermission::Services s;
    s.helperIdentifier = h.identifier();
    s.workspace = &ws;
    AccessibilityPermission p(h.home(), s);
    EXPECT_EQ(p.isTrustedNow(), c.trusted);
    auto t = p.isTrusted();
    EXPECT_EQ(finish(t), c.trusted ? "true" : "false");
  }
  // The system's workspace: this test program is not the helper at appURL.
  auto p = permissionFor(h);
  EXPECT_FALSE(p.isTrustedNow());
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
