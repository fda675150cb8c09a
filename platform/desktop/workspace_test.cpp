// Running programs from /proc and opening bundles: with real processes, and on a fake /proc
// (pid reuse, exec, unreadable processes, thousands of pids, the one-second bound).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/bundle.h"
#include "fakeDesktop.h"
#include "desktop/workspace.h"
#include "fakeProc.h"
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

using tovrin::test::eventually;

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
  ASSERT_TRUE(eventually([&] { return ws.firstProgramWithIdentifier(id).has_value(); }));
  auto found = ws.firstProgramWithIdentifier(id);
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
  EXPECT_FALSE(ws.firstProgramWithIdentifier(id));
}

// What open() starts is known at once, without waiting for the next full read of /proc: opening
// it again a moment later activates it instead of starting a second copy.
TEST(SystemWorkspace, AProgramItOpensIsRunningAtOnce) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows, "/proc", [] { return 50.0; });  // time stands still
  const std::string id = uniqueId("atonce");
  const std::string bundle = makeSleeperBundle(dir.path(), "AtOnce", id);
  EXPECT_FALSE(ws.firstProgramWithIdentifier(id));  // the one full read
  OpenResult first = ws.open(bundle, {"30"}, false);
  ASSERT_TRUE(first.ok) << first.error;
  ASSERT_TRUE(ws.firstProgramWithIdentifier(id));
  EXPECT_EQ(ws.firstProgramWithIdentifier(id)->pid, first.pid);
  OpenResult again = ws.open(bundle, {"30"}, false);
  EXPECT_TRUE(again.alreadyRunning);
  EXPECT_EQ(again.pid, first.pid);
  EXPECT_EQ(ws.reads().fullReads, 1u);
  ws.terminate(first.pid);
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
  EXPECT_EQ(ws.firstProgramWithIdentifier(id)->pid, std::min(ra.pid, rb.pid));
  ws.terminate(ra.pid);
  ws.terminate(rb.pid);
}

// An update copies a new bundle over the one a program runs from: the program is still that
// bundle's, at the path it started from, marked as replaced; a file that only bears the
// kernel's " (deleted)" in its name is not mistaken for one.
TEST(SystemWorkspace, AProgramWhoseExecutableWasReplacedIsItsBundlesMarkedReplaced) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  const std::string id = uniqueId("replaced");
  const std::string bundle = makeSleeperBundle(dir.path(), "Sleeper", id);
  const std::string exe = fs::canonical(bundle).string() + "/Contents/MacOS/sleeper";
  OpenResult opened = ws.open(bundle, {"30"}, false);
  ASSERT_TRUE(opened.ok) << opened.error;
  auto before = ws.program(opened.pid);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->executable, exe);
  EXPECT_FALSE(before->executableReplaced);

  fs::remove_all(bundle);
  makeSleeperBundle(dir.path(), "Sleeper", id);
  const RunningProgram replaced{opened.pid, exe, fs::canonical(bundle).string(), id, true};
  EXPECT_EQ(ws.program(opened.pid), replaced);
  EXPECT_EQ(ws.firstProgramWithIdentifier(id), replaced);
  auto all = ws.runningPrograms();
  EXPECT_NE(std::find(all.begin(), all.end(), replaced), all.end());
  // Still that bundle's program: opening the bundle finds it running.
  OpenResult again = ws.open(bundle, {"30"}, false);
  EXPECT_TRUE(again.alreadyRunning);
  EXPECT_EQ(again.pid, opened.pid);
  kill(opened.pid, SIGKILL);

  // A program whose file is named "... (deleted)" and is still there.
  const fs::path odd = dir.path() / "odd";
  fs::create_directories(odd);
  fs::copy_file("/bin/sleep", odd / "sleeper (deleted)");
  std::string error;
  const pid_t pid = spawnDetached((odd / "sleeper (deleted)").string(), {"30"}, &error);
  ASSERT_GT(pid, 0) << error;
  std::optional<RunningProgram> p;
  ASSERT_TRUE(eventually([&] { return (p = ws.program(pid)) && p->executable.find("odd/") != std::string::npos; }));
  EXPECT_EQ(p->executable, fs::canonical(odd).string() + "/sleeper (deleted)");
  EXPECT_FALSE(p->executableReplaced);
  kill(pid, SIGKILL);
  // Gone, and no pid at all.
  EXPECT_TRUE(eventually([&] { return !ws.program(pid); }));
  EXPECT_FALSE(ws.program(0));
  EXPECT_FALSE(ws.program(-1));
}

TEST(SystemWorkspace, ReadsAProgramsEnvironmentAsItStarted) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  ::setenv("TOVRIN_WORKSPACE_MARK", "a=b c", 1);
  std::string error;
  const pid_t pid = spawnDetached("/bin/sleep", {"30"}, &error);
  ::unsetenv("TOVRIN_WORKSPACE_MARK");
  ASSERT_GT(pid, 0) << error;
  // Until the child has started its program, /proc shows the environment this process started
  // with, which lacks the mark.
  EXPECT_TRUE(eventually([&] { return ws.environmentVariable(pid, "TOVRIN_WORKSPACE_MARK") == "a=b c"; }));
  EXPECT_EQ(ws.environmentVariable(pid, "TOVRIN_WORKSPACE"), std::nullopt);  // a prefix is not a name
  EXPECT_EQ(ws.environmentVariable(pid, "TOVRIN_WORKSPACE_MARK=a"), std::nullopt);
  EXPECT_EQ(ws.environmentVariable(pid, ""), std::nullopt);
  kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return !ws.environmentVariable(pid, "TOVRIN_WORKSPACE_MARK"); }));
  EXPECT_EQ(ws.environmentVariable(0, "HOME"), std::nullopt);
  // Not known to a workspace that cannot read environments.
  FakeWorkspace fake;
  EXPECT_EQ(fake.environmentVariable(getpid(), "HOME"), std::nullopt);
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
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.a")->pid, 10);
  EXPECT_FALSE(ws.firstProgramWithIdentifier(""));
  OpenResult r = ws.open("/A.app", {"x"}, true);
  EXPECT_TRUE(r.alreadyRunning);
  EXPECT_EQ(r.pid, 10);
  EXPECT_EQ(ws.activated, std::vector<pid_t>{10});
  EXPECT_TRUE(ws.terminate(10));
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.a")->pid, 20);
}


// A wrapper that execs into a bundle under its own pid is found within a second; the list
// keeps this process and drops a child that ended.
TEST(SystemWorkspace, FindsAProgramExecdIntoABundleUnderTheSamePidWithinASecond) {
  test::TempDir dir;
  FakeWindowSystem windows;
  SystemWorkspace ws(windows);
  const std::string id = uniqueId("execd");
  const std::string bundle = makeSleeperBundle(dir.path(), "Execd", id);
  const std::string program = bundle + "/Contents/MacOS/sleeper";
  ASSERT_FALSE(ws.firstProgramWithIdentifier(id));  // a full read before the wrapper exists
  pid_t child = fork();
  if (child == 0) {
    // The wrapper: this test program, outside any bundle, for a moment; then the bundle's.
    timespec pause{0, 300 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    execl(program.c_str(), "sleeper", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto forked = std::chrono::steady_clock::now();
  std::optional<RunningProgram> found;
  ASSERT_TRUE(eventually([&] { return (found = ws.firstProgramWithIdentifier(id)).has_value(); }, 5));
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - forked).count();
  EXPECT_EQ(found->pid, child);
  EXPECT_EQ(found->executable, fs::canonical(program).string());
  EXPECT_LT(after, 0.3 + 1.0 + 0.5);  // exec'd at about 0.3 s; one full-read interval; slack
  auto all = ws.runningPrograms();
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](auto& p) { return p.pid == getpid(); }));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // Ended: gone at the next call, without waiting for a full read.
  EXPECT_FALSE(ws.firstProgramWithIdentifier(id));
  all = ws.runningPrograms();
  EXPECT_FALSE(std::any_of(all.begin(), all.end(), [&](auto& p) { return p.pid == child; }));
}

// ---- On a fake /proc, on a time source the test moves ----

class FakeProcWorkspace : public ::testing::Test {
 protected:
  FakeProcWorkspace()
      : proc(dir.path() / "proc"), ws(windows, proc.root().string(), [this] { return now; }) {
    bundleA = makeBundle("A", "com.example.a");
    bundleB = makeBundle("B", "com.example.b");
  }
  // A bundle whose Info.plist names `identifier`; returns its program's path (need not exist).
  std::string makeBundle(const std::string& name, const std::string& identifier) {
    fs::path b = dir.path() / "Applications" / (name + ".app");
    fs::create_directories(b / "Contents" / "MacOS");
    std::ofstream(b / "Contents" / "Info.plist")
        << "<plist><dict><key>CFBundleIdentifier</key><string>" << identifier
        << "</string><key>CFBundleExecutable</key><string>run</string></dict></plist>";
    return (b / "Contents" / "MacOS" / "run").string();
  }
  // Polls as the tracker does, every 1/30 s until `until`; returns the time of the first poll
  // that found `identifier` at `pid` (negative when none did).
  double pollUntilFound(const std::string& identifier, pid_t pid, double until) {
    for (; now <= until + 1e-9; now += 1.0 / 30) {
      auto p = ws.firstProgramWithIdentifier(identifier);
      if (p && p->pid == pid) return now;
    }
    return -1;
  }
  static bool lists(const std::vector<RunningProgram>& all, pid_t pid) {
    return std::any_of(all.begin(), all.end(), [&](auto& p) { return p.pid == pid; });
  }

  test::TempDir dir;
  test::FakeProc proc;
  FakeWindowSystem windows;
  double now = 100;
  SystemWorkspace ws;
  std::string bundleA, bundleB;
};

TEST_F(FakeProcWorkspace, ListsReadableProgramsWithTheirBundlesAndConfirmsOnEveryCall) {
  proc.add(2, 5, std::nullopt);                 // a kernel thread: no executable to read
  proc.add(40, 50, "/usr/bin/shell (deleted)");  // replaced on disk while running
  proc.add(300, 900, bundleA);
  proc.add(200, 800, bundleA);
  proc.add(250, 850, std::nullopt, 'Z');        // a zombie
  auto all = ws.runningPrograms();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0], (RunningProgram{40, "/usr/bin/shell", "", "", /*executableReplaced=*/true}));
  EXPECT_EQ(all[1].pid, 200);
  EXPECT_EQ(all[1].bundlePath, (dir.path() / "Applications" / "A.app").string());
  EXPECT_EQ(all[1].bundleIdentifier, "com.example.a");
  EXPECT_EQ(all[2].pid, 300);
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 200);
  EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.b"));
  EXPECT_FALSE(ws.firstProgramWithIdentifier(""));

  // Between full reads a lookup costs one stat and one link read of its answer.
  const auto before = ws.reads();
  now += 0.5;
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 200);
  const auto after = ws.reads();
  EXPECT_EQ(after.fullReads, before.fullReads);
  EXPECT_EQ(after.statReads - before.statReads, 1u);
  EXPECT_EQ(after.exeReads - before.exeReads, 1u);

  // The lower copy ends: the next call answers with the other, at once.
  proc.remove(200);
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 300);
  EXPECT_FALSE(lists(ws.runningPrograms(), 200));
  // A zombie is gone too.
  proc.setState(300, 900, 'Z');
  EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.a"));
}

TEST_F(FakeProcWorkspace, AReusedPidIsAnotherProcess) {
  proc.add(500, 1000, bundleA);
  proc.add(600, 1100, "/usr/bin/editor-helper");
  ASSERT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 500);

  // The tracked program ends and its pid goes to a process outside any bundle before the next
  // poll: not mistaken for the program (the start time differs).
  proc.replace(500, 2000, "/usr/bin/other");
  now += 1.0 / 30;
  EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.a"));
  auto all = ws.runningPrograms();
  ASSERT_TRUE(lists(all, 500));
  EXPECT_EQ(std::find_if(all.begin(), all.end(), [](auto& p) { return p.pid == 500; })->executable,
            "/usr/bin/other");

  // A pid reused by a program of a bundle: found at the next full read, within a second.
  proc.replace(600, 2100, bundleB);
  const double reused = now;
  const double found = pollUntilFound("com.example.b", 600, now + 2);
  ASSERT_GE(found, 0);
  EXPECT_LE(found - reused, 1.0 + 1e-6);
  // A stale answer is never given: the same pid with the same start time but a changed owner
  // is read again (here: the process vanished between listing and reading).
  proc.remove(600);
  EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.b"));
}

TEST_F(FakeProcWorkspace, AWrapperExecingIntoABundleIsFoundWithinASecond) {
  proc.add(700, 3000, "/usr/local/bin/launch-a");
  ASSERT_FALSE(ws.firstProgramWithIdentifier("com.example.a"));
  // Every moment of the next second: the exec lands at that moment, the program is found no
  // later than a second after it.
  for (double offset : {0.0, 1.0 / 30, 0.5, 29.0 / 30}) {
    now += offset;
    proc.exec(700, bundleA);
    const double exec = now;
    const double found = pollUntilFound("com.example.a", 700, now + 2);
    ASSERT_GE(found, 0) << offset;
    EXPECT_LE(found - exec, 1.0 + 1e-6) << offset;
    // And back out of the bundle: gone at the next poll.
    proc.exec(700, "/usr/local/bin/launch-a");
    now += 1.0 / 30;
    EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.a")) << offset;
  }
}

TEST_F(FakeProcWorkspace, AProcessThatTurnsReadableIsFoundAndUnreadableOnesAreNotReadAgainAndAgain) {
  proc.add(800, 4000, std::nullopt);
  proc.add(801, 4001, std::nullopt);
  ws.runningPrograms();
  // Readable soon after it was first seen (a launcher that exec'd): found at the next look,
  // a second later.
  proc.exec(800, bundleA);
  const double turned = now;
  double found = pollUntilFound("com.example.a", 800, now + 3);
  ASSERT_GE(found, 0);
  EXPECT_LE(found - turned, SystemWorkspace::kFirstRecheck_s + 1e-6);

  // 801 stays unreadable for a minute of polls at 30 a second: looked at a handful of times,
  // not on every poll nor on every full read.
  const auto before = ws.reads();
  const double start = now;
  for (; now < start + 60; now += 1.0 / 30) ws.firstProgramWithIdentifier("com.example.b");
  const auto after = ws.reads();
  EXPECT_GE(after.fullReads - before.fullReads, 59u);
  EXPECT_LE(after.fullReads - before.fullReads, 61u);
  // 800 (readable) has its link read on every full read, for an exec; 801 after 1, 2, 4 and
  // then every 8-10 s.
  const std::uint64_t fullReads = after.fullReads - before.fullReads;
  EXPECT_LE(after.exeReads - before.exeReads - fullReads, 10u);
  // Then it turns readable: found within the longest wait (plus one full read).
  proc.exec(801, bundleB);
  const double late = now;
  found = pollUntilFound("com.example.b", 801, now + 15);
  ASSERT_GE(found, 0);
  EXPECT_LE(found - late, SystemWorkspace::kLongestRecheck_s * 1.25 + 1 + 1e-6);
}

TEST_F(FakeProcWorkspace, ThousandsOfProcessesLeaveAPollAtTwoReads) {
  // 3000 processes that cannot be read (other users', kernel threads), 40 readable ones
  // outside bundles, the tracked program among them.
  for (pid_t pid = 2000; pid < 5000; ++pid) proc.add(pid, 10000 + pid, std::nullopt);
  for (pid_t pid = 5000; pid < 5040; ++pid) proc.add(pid, 20000 + pid, "/usr/bin/tool");
  proc.add(6000, 30000, bundleA);

  ASSERT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 6000);
  EXPECT_EQ(ws.reads().listed, 3041u);
  // Ten seconds of polls at 30 a second (the tracker's rhythm).
  const auto before = ws.reads();
  const double start = now;
  std::uint64_t pollsBetweenFullReads = 0, readsBetweenFullReads = 0;
  for (now += 1.0 / 30; now < start + 10; now += 1.0 / 30) {
    const auto r0 = ws.reads();
    ASSERT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 6000);
    const auto r1 = ws.reads();
    if (r1.fullReads == r0.fullReads) {
      ++pollsBetweenFullReads;
      readsBetweenFullReads += (r1.statReads - r0.statReads) + (r1.exeReads - r0.exeReads) +
                               (r1.ownerReads - r0.ownerReads);
    }
  }
  const auto after = ws.reads();
  // At most one full read a second.
  EXPECT_LE(after.fullReads - before.fullReads, 10u);
  // A poll between full reads: the tracked program's stat and link, nothing else.
  EXPECT_EQ(readsBetweenFullReads, 2 * pollsBetweenFullReads);
  // Over the ten seconds: each unreadable process looked at again at most four times (after
  // 1, 2, 4 and 8 s), each readable one once per full read.
  const std::uint64_t exe = after.exeReads - before.exeReads;
  EXPECT_LE(exe, 300u + 10u * 41 + 4u * 3000);
  // A new program among them is still found within a second.
  proc.add(7000, 40000, bundleB);
  const double started = now;
  const double found = pollUntilFound("com.example.b", 7000, now + 2);
  ASSERT_GE(found, 0);
  EXPECT_LE(found - started, 1.0 + 1e-6);
}

TEST_F(FakeProcWorkspace, FullReadsAtMostOnceASecondAndAProgramThatStartsIsFoundWithinOne) {
  ws.runningPrograms();
  std::uint64_t fullReads = ws.reads().fullReads;
  // A program starts at many moments of the second after a full read; each is found within a
  // second, never later, and no full read comes sooner than a second after the one before.
  double lastFull = now;
  pid_t pid = 900;
  for (double offset = 0; offset < 1.0; offset += 0.13, ++pid) {
    now += offset;
    proc.add(pid, 50000 + pid, bundleA);
    const double started = now;
    for (;; now += 1.0 / 30) {
      const auto p = ws.firstProgramWithIdentifier("com.example.a");
      const auto r = ws.reads();
      if (r.fullReads != fullReads) {
        EXPECT_GE(now - lastFull, SystemWorkspace::kFullReadInterval_s - 1e-6);
        lastFull = now;
        fullReads = r.fullReads;
      }
      if (p && p->pid == pid) break;
      ASSERT_LE(now - started, 1.0 + 1e-6) << "not found a second after it started";
    }
    EXPECT_LE(now - started, 1.0 + 1e-6);
    proc.remove(pid);  // ends: gone at the next poll
    now += 1.0 / 30;
    EXPECT_FALSE(ws.firstProgramWithIdentifier("com.example.a"));
  }
}

TEST_F(FakeProcWorkspace, AManifestChangedInPlaceIsReadAgainForTheNextProgram) {
  proc.add(10, 1, bundleA);
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.example.a")->pid, 10);
  // The same bundle's manifest rewritten (an update in place): a program started from it
  // afterwards carries the new identifier.
  const fs::path plist = fs::path(bundleA).parent_path().parent_path() / "Info.plist";
  std::ofstream(plist) << "<plist><dict><key>CFBundleIdentifier</key><string>com.example.a2"
                       << "</string><key>CFBundleExecutable</key><string>run</string><key>X</key>"
                       << "<string>longer</string></dict></plist>";
  proc.add(11, 2, bundleA);
  now += 1;
  EXPECT_EQ(ws.firstProgramWithIdentifier("com.example.a2")->pid, 11);
}

}  // namespace
}  // namespace tovrin::desktop
