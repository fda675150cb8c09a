// The status reader: locations, and a table of status files against live and ended processes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "InputHelperAccessibility.h"
#include "harness.h"

namespace tovrin::handoff {
namespace {

// Checks the two paths built under a home folder and the verdict drawn from a status file. The
// verdict tests write JSON into a temporary home and ask trusted() about it, with forked children
// as processes known to be alive or ended. The last test asks again from a process with another
// user's rights, which needs root.
TEST(InputHelperAccessibility, Locations) {
  EXPECT_EQ(InputHelperAccessibility::appURL("/home/u"), "/home/u/Library/Application Support/Tovrin/input/Tovrin.app");
  EXPECT_EQ(InputHelperAccessibility::statusURL("/home/u/"),
            "/home/u/Library/Application Support/Tovrin/input-accessibility.json");
}

struct Child {
  pid_t pid = -1;
  Child() {
    pid = ::fork();
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ~Child() { end(); }
  // Reaping matters as much as killing: an unreaped child still holds its pid and would look like
  // an existing process. The pid stays set afterwards, so a test that ends a child early resets it
  // before the destructor runs.
  void end() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

TEST(InputHelperAccessibility, TrustedOnlyForALiveWriter) {
  tovrin::test::TempDir home;
  std::string status = InputHelperAccessibility::statusURL(home.path().string());
  EXPECT_FALSE(InputHelperAccessibility::trusted(home.path().string()));   // no file
  std::filesystem::create_directories(std::filesystem::path(status).parent_path());
  Child live;
  Child ended;
  pid_t dead = ended.pid;
  ended.end();
  ended.pid = -1;
  const std::string livePid = std::to_string(live.pid);
  struct Row {
    std::string text;
    bool trusted;
  };
  // The pid has to be a whole number that fits pid_t: 2147483648 is 2^31, one past the largest
  // signed 32-bit value. Key order and extra keys do not matter, but text after the object does.
  const std::vector<Row> rows = {
      {"", false},
      {"{\"trusted\":true,\"pid\":" + livePid + "}", true},
      {"{\"pid\":" + livePid + ",\"trusted\":true,\"extra\":[1]}", true},
      {"{\"trusted\":true,\"pid\":" + std::to_string(dead) + "}", false},
      {"{\"trusted\":false,\"pid\":" + livePid + "}", false},
      {"{\"trusted\":true,\"pid\":\"" + livePid + "\"}", false},
      {"{\"trusted\":true,\"pid\":" + livePid + ".5}", false},
      {"{\"trusted\":true,\"pid\":2147483648}", false},
      {"{\"pid\":" + livePid + "}", false},
      {"{\"trusted\":1,\"pid\":" + livePid + "}", false},
      {"{\"trusted\":true,\"pid\":0}", false},     // would ask about our own process group
      {"{\"trusted\":true,\"pid\":-1}", false},    // would ask about every process
      {"[true," + livePid + "]", false},
      {"{\"trusted\":true,\"pid\":" + livePid + "} x", false},
  };
  for (const Row& row : rows) {
    tovrin::test::writeFile(status, row.text);
    EXPECT_EQ(InputHelperAccessibility::trusted(home.path().string()), row.trusted) << row.text;
  }
}

TEST(InputHelperAccessibility, AProcessWeMayNotSignalCountsAsNotAlive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
  tovrin::test::TempDir home;
  std::string status = InputHelperAccessibility::statusURL(home.path().string());
  std::filesystem::create_directories(std::filesystem::path(status).parent_path());
  Child live;   // ours, root's
  tovrin::test::writeFile(status, "{\"trusted\":true,\"pid\":" + std::to_string(live.pid) + "}");
  // Climbs from the file through its folders so that uid 65534 can reach it; paths of four
  // characters or fewer, such as /tmp, are left alone.
  for (std::string p = status; p.size() > 4; p = p.substr(0, p.find_last_of('/'))) ::chmod(p.c_str(), 0755);
  ::chmod(status.c_str(), 0644);
  pid_t reader = ::fork();
  if (reader == 0) {
    // The group goes first, because a process that has given up root may no longer change it.
    // Status 3 marks a failed switch and 1 a trusted verdict.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(InputHelperAccessibility::trusted(home.path().string()) ? 1 : 0);
  }
  int st = 0;
  ::waitpid(reader, &st, 0);
  EXPECT_EQ(WEXITSTATUS(st), 0);   // EPERM: not alive for this reader
  EXPECT_TRUE(InputHelperAccessibility::trusted(home.path().string()));
}

}  // namespace
}  // namespace tovrin::handoff
