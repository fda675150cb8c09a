// One installer per user, within this process: the lock is taken per open file, so two
// instances here meet as two programs would. The later launch blocks while it waits for an
// answer, so it runs on a thread of its own while the event loop answers it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SingleInstance.h"
#include "harness.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

// start() of `later` on a thread, with the event loop running here until it returns.
Outcome startWhileServing(SingleInstance& later, double timeout_s) {
  std::atomic<bool> done{false};
  Outcome outcome = Outcome::failed;
  std::thread t([&] {
    outcome = later.start(timeout_s);
    done = true;
  });
  tovrin::test::eventually([&] { return done.load(); }, timeout_s + 5);
  t.join();
  return outcome;
}

TEST(SingleInstance, ALaterLaunchAsksTheRunningOneToComeForwardAndEnds) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir runtime;
  const std::string dir = runtime.path().string();
  SingleInstance first(dir, "/home/someone");
  ASSERT_EQ(first.start(), Outcome::first) << first.error();
  int asked = 0;
  first.serve([&] {
    ++asked;
    return true;
  });
  EXPECT_EQ((fs::status(first.socketPath()).permissions() & fs::perms::others_all), fs::perms::none);
  for (int i = 1; i <= 2; ++i) {
    SingleInstance later(dir, "/home/someone/");  // the same home, written differently
    EXPECT_EQ(startWhileServing(later, 5), Outcome::handedOver) << later.error();
    EXPECT_EQ(asked, i);
  }
  // Another home folder has an installer of its own.
  SingleInstance elsewhere(dir, "/home/other");
  EXPECT_EQ(elsewhere.start(), Outcome::first);
  EXPECT_NE(elsewhere.lockPath(), first.lockPath());
}

TEST(SingleInstance, ALeavingInstallerIsWaitedForAndThenReplaced) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir runtime;
  auto first = std::make_unique<SingleInstance>(runtime.path().string(), "/h");
  ASSERT_EQ(first->start(), Outcome::first);
  int asked = 0;
  first->serve([&] {
    // It answers that it is leaving, and ends a moment later.
    if (++asked == 1) QTimer::singleShot(300, [&] { first.reset(); });
    return false;
  });
  SingleInstance later(runtime.path().string(), "/h");
  EXPECT_EQ(startWhileServing(later, 5), Outcome::first) << later.error();
  EXPECT_GE(asked, 1);
  // And it serves in its turn.
  later.serve([] { return true; });
  SingleInstance third(runtime.path().string(), "/h");
  EXPECT_EQ(startWhileServing(third, 5), Outcome::handedOver);
}

TEST(SingleInstance, WhatACrashLeavesBehindDoesNotBlockTheNextLaunch) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir runtime;
  std::string lock, socketPath;
  {
    SingleInstance probe(runtime.path().string(), "/h");
    lock = probe.lockPath();
    socketPath = probe.socketPath();
  }
  // A lock file nobody holds and a socket file nobody listens on.
  tovrin::test::writeFile(lock, "4242\n");
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);
  ASSERT_TRUE(fs::exists(socketPath));
  const auto started = std::chrono::steady_clock::now();
  SingleInstance next(runtime.path().string(), "/h");
  EXPECT_EQ(next.start(), Outcome::first) << next.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  int asked = 0;
  next.serve([&] { return ++asked > 0; });
  SingleInstance later(runtime.path().string(), "/h");
  EXPECT_EQ(startWhileServing(later, 5), Outcome::handedOver);
  EXPECT_EQ(asked, 1);
}

TEST(SingleInstance, AHolderThatNeverAnswersEndsTheWaitWithAMessage) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir runtime;
  SingleInstance probe(runtime.path().string(), "/h");
  // Another program holds the lock but has no socket (hung before it listened).
  const int fd = ::open(probe.lockPath().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe.start(0.5), Outcome::noAnswer);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(waited, 0.4);
  EXPECT_LT(waited, 3);
  EXPECT_NE(probe.error().find("does not answer"), std::string::npos) << probe.error();

  // Now it listens but never takes a connection off its queue (stopped, hung), and earlier
  // launches have filled that queue: a launch still ends in its time.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", probe.socketPath().c_str());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(c);
      break;
    }
    queued.push_back(c);
  }
  ASSERT_LT(queued.size(), 64u) << "the queue never filled";
  std::atomic<bool> done{false};
  Outcome outcome = Outcome::failed;
  std::thread later([&] {
    outcome = probe.start(0.5);
    done = true;
  });
  EXPECT_TRUE(tovrin::test::eventually([&] { return done.load(); }, 5)) << "the launch hangs";
  // A launch that hangs is let go by emptying the queue.
  for (int c : queued) ::close(c);
  ::close(listener);
  later.join();
  EXPECT_EQ(outcome, Outcome::noAnswer);
  ::close(fd);
}

TEST(SingleInstance, ARequestThatIsNotOneIsDroppedAndServingGoesOn) {
  TOVRIN_OFFSCREEN_APP();
  tovrin::test::TempDir runtime;
  SingleInstance first(runtime.path().string(), "/h");
  ASSERT_EQ(first.start(), Outcome::first);
  int asked = 0;
  first.serve([&] { return ++asked > 0; });
  for (const std::string& junk : {std::string("hello\n"), std::string(500, 'x'), std::string("")}) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", first.socketPath().c_str());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    if (!junk.empty()) {
      ASSERT_GT(::send(s, junk.data(), junk.size(), MSG_NOSIGNAL), 0);
    }
    ::shutdown(s, SHUT_WR);
    char reply[16];
    std::atomic<ssize_t> got{-2};
    std::thread t([&] { got = ::recv(s, reply, sizeof reply, 0); });
    tovrin::test::eventually([&] { return got.load() != -2; }, 7);
    t.join();
    EXPECT_LE(got.load(), 0) << "closed without an answer";
    ::close(s);
  }
  EXPECT_EQ(asked, 0);
  SingleInstance later(runtime.path().string(), "/h");
  EXPECT_EQ(startWhileServing(later, 5), Outcome::handedOver);
  EXPECT_EQ(asked, 1);
}

// The folder the lock lives in is this user's alone, or it is not used.
TEST(SingleInstance, RuntimeFolderIsPrivateOrRefused) {
  tovrin::test::TempDir base;
  const std::string xdg = base.file("xdg");
  const std::string tmp = base.file("tmp");
  fs::create_directories(xdg);
  fs::create_directories(tmp);
  const std::string fallback = tmp + "/tovrin-" + std::to_string(::getuid());
  struct Case {
    const char* name;
    mode_t xdgMode;
    std::function<void()> prepareFallback;
    std::string expected;  // "" : refused
  };
  const Case cases[] = {
      {"a private XDG_RUNTIME_DIR", 0700, [] {}, xdg},
      {"an XDG_RUNTIME_DIR others may enter: the fallback, made private", 0755, [] {}, fallback},
      {"a fallback others may enter", 0755, [&] { fs::create_directory(fallback); ::chmod(fallback.c_str(), 0777); }, ""},
      {"a fallback that is a link", 0755, [&] { fs::create_directory_symlink(xdg, fallback); }, ""},
      {"a fallback that is a file", 0755, [&] { tovrin::test::writeFile(fallback, ""); }, ""},
  };
  const char* savedXdg = std::getenv("XDG_RUNTIME_DIR");
  const std::string keptXdg = savedXdg ? savedXdg : "";
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string keptTmp = savedTmp ? savedTmp : "";
  ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(fallback, ec);
    ::chmod(xdg.c_str(), c.xdgMode);
    c.prepareFallback();
    std::string why;
    EXPECT_EQ(privateRuntimeDir(&why), c.expected);
    if (c.expected.empty()) {
      EXPECT_FALSE(why.empty());
    } else if (c.expected == fallback) {
      struct stat st {};
      ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
  }
  if (savedXdg) ::setenv("XDG_RUNTIME_DIR", keptXdg.c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
  if (savedTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace tovrin::installer
