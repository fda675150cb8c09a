// The socket thread's program list gives what the workspace's full read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "ProgramScanner.h"
#include "desktop/fakeDesktop.h"

namespace tovrin::input {
namespace {

bool lists(const std::vector<desktop::RunningProgram>& programs, pid_t pid, std::string* exe = nullptr) {
  auto it = std::find_if(programs.begin(), programs.end(), [&](const auto& p) { return p.pid == pid; });
  if (it != programs.end() && exe) *exe = it->executable;
  return it != programs.end();
}

TEST(ProgramScanner, SameListAsTheWorkspaceAndNewProcessesAppearAtOnce) {
  ProgramScanner scanner;
  desktop::FakeWindowSystem windows;
  desktop::SystemWorkspace workspace(windows);
  scanner.runningPrograms();   // remembers the unreadable ids
  auto mine = scanner.runningPrograms();
  auto full = workspace.runningPrograms();
  ASSERT_TRUE(std::is_sorted(mine.begin(), mine.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
  size_t compared = 0;
  for (const auto& p : full) {
    auto it = std::find_if(mine.begin(), mine.end(), [&](const auto& m) { return m.pid == p.pid; });
    if (it == mine.end()) continue;   // ended between the two reads
    EXPECT_EQ(*it, p);
    ++compared;
  }
  EXPECT_GT(compared, 0u);
  EXPECT_TRUE(lists(mine, ::getpid()));
  // A process started after the first read is there on the next, running what it exec'd.
  pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", nullptr);
    ::_exit(127);
  }
  std::string exe;
  for (int i = 0; i < 100 && exe.find("sleep") == std::string::npos; ++i) {
    lists(scanner.runningPrograms(), child, &exe);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(exe, std::filesystem::canonical("/bin/sleep").string());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(lists(scanner.runningPrograms(), child));
}

}  // namespace
}  // namespace tovrin::input
