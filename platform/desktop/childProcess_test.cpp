// The child-process runner as its callers use it: real programs through /bin/sh.
#include "desktop/childProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace tovrin::desktop;

namespace {

// The environment list is the child's whole environment, so ours is copied in. Tests adjust the
// returned options, such as quietGrace_s, before running them.
ChildOptions shell(const std::string& script) {
  ChildOptions o;
  o.executable = "/bin/sh";
  o.arguments = {"-c", script};
  o.environment = currentEnvironment();
  return o;
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

TEST(ChildProcess, OutputAndErrorShareOnePipeInOrder) {
  auto r = runChild(shell("printf 'a\\n'; printf 'b\\n' >&2; printf 'c\\n'; exit 3"));
  ASSERT_TRUE(r.launched) << r.launchError;
  EXPECT_EQ(r.output, "a\nb\nc\n");
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 3);
  // The shell was the last holder of the pipe, so reading ended at end of file and not through the
  // quiet period.
  EXPECT_FALSE(r.pipeLeftOpen);
}

TEST(ChildProcess, ReportsTheSignalThatEndedIt) {
  // $$ is the shell's own pid, and SIGKILL cannot be caught, so the wait status reports a signal
  // and no exit status.
  auto r = runChild(shell("printf 'before\\n'; kill -9 $$"));
  ASSERT_TRUE(r.launched);
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_EQ(r.output, "before\n");
}

TEST(ChildProcess, ArgumentsEnvironmentAndFolderArriveVerbatim) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/tovrin-child-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path folder = fs::path(tmpl) / "it's a \"folder\" with $HOME `x` ünïcødé";
  fs::create_directories(folder);
  ChildOptions o;
  o.executable = "/bin/sh";
  // The "sh" after the script becomes $0, so "$@" starts at "two words". printf repeats its format
  // for each argument, which puts a | after every one.
  o.arguments = {"-c", "printf '%s|' \"$@\"; printf '%s|%s' \"$(pwd)\" \"$ONLY\"", "sh",
                 "two words", "quote\"s", "'single'", "$(date)", "ä;b&&c"};
  o.environment = {"ONLY=x y", "PATH=/usr/bin:/bin"};
  o.workingDirectory = folder.string();
  auto r = runChild(o);
  ASSERT_TRUE(r.launched) << r.launchError;
  EXPECT_EQ(r.output, "two words|quote\"s|'single'|$(date)|ä;b&&c|" + folder.string() + "|x y");
  fs::remove_all(tmpl);
}

TEST(ChildProcess, NoDescriptorOfOursLeaksIntoTheChild) {
  // A descriptor opened without close-on-exec, as a careless library might.
  char path[] = "/tmp/tovrin-leak-XXXXXX";
  int fd = ::mkstemp(path);
  // Below 3 the descriptor would be a standard stream, which the child is meant to have.
  ASSERT_GE(fd, 3);
  ::fcntl(fd, F_SETFD, 0);
  // ls replaces the shell, so no pipe or folder of the shell's shows up; ls's own descriptor on
  // the folder it lists is the one entry that points back into /proc.
  auto r = runChild(shell("exec ls -l /proc/self/fd/"));
  ::close(fd);
  ::unlink(path);
  ASSERT_TRUE(r.launched);
  std::istringstream lines(r.output);
  std::string line, open;
  while (std::getline(lines, line)) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    if (target.rfind("/proc/", 0) == 0 && target.find("/fd") != std::string::npos) continue;
    // Cuts out the descriptor number, the word just before the arrow. With the arrow at 40 and the
    // space before the number at 38, this takes 1 character from 39.
    open += line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1) + " ";
  }
  // ls sorts its entries, so the order is fixed.
  EXPECT_EQ(open, "0 1 2 ") << r.output;
  EXPECT_EQ(r.output.find(path), std::string::npos) << r.output;
}

TEST(ChildProcess, SignalsWeIgnoreAreDefaultAgainInTheChild) {
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  auto r = runChild(shell("grep SigIgn /proc/$$/status"));
  ::sigaction(SIGPIPE, &old, nullptr);
  ASSERT_TRUE(r.launched);
  // SIGPIPE is bit 13 (mask 0x1000): not ignored in the child.
  std::string mask = r.output.substr(r.output.find(':') + 1);
  // After the colon come a tab and hexadecimal digits; stoull skips the tab and stops at the line
  // end.
  unsigned long long bits = std::stoull(mask, nullptr, 16);
  EXPECT_EQ(bits & 0x1000ULL, 0ULL) << r.output;
}

TEST(ChildProcess, ABackgroundProcessHoldingThePipeDoesNotKeepTheCallerWaiting) {
  auto start = std::chrono::steady_clock::now();
  // sleep inherits the pipe, so end of file would take 30 s. Its pid is printed so that the test
  // can end it afterwards.
  auto o = shell("printf 'started\\n'; sleep 30 & printf '%s\\n' $! ; printf 'leaving\\n' >&2; exit 0");
  o.quietGrace_s = 0.2;
  auto r = runChild(o);
  const double took = seconds(start);
  ASSERT_TRUE(r.launched);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_TRUE(r.pipeLeftOpen);
  // Also below the default drainLimit_s of 5, so it was the quiet period that ended the reading.
  EXPECT_LT(took, 3.0);
  // Everything printed is kept.
  std::istringstream lines(r.output);
  std::string first, pid, last;
  std::getline(lines, first);
  std::getline(lines, pid);
  std::getline(lines, last);
  EXPECT_EQ(first, "started");
  EXPECT_EQ(last, "leaving");
  if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
}

TEST(ChildProcess, OutputWrittenAfterTheExitWithinTheGraceIsKept) {
  // The background writer prints 0.1 s after its parent exited, then goes quiet.
  char pidFile[] = "/tmp/tovrin-child-pid-XXXXXX";
  int fd = ::mkstemp(pidFile);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // exec turns the subshell into sleep under the same pid, so the pid in the file is the one to
  // kill. "late" arrives about 0.1 s after the exit and restarts the 0.5 s quiet period, so
  // reading stops at about 0.6 s.
  auto o = shell(std::string("(sleep 0.1; printf 'late\\n'; exec sleep 30) & echo $! > ") + pidFile +
                 "; printf 'early\\n'");
  o.quietGrace_s = 0.5;
  auto r = runChild(o);
  EXPECT_EQ(r.output, "early\nlate\n");
  std::ifstream in(pidFile);
  int pid = 0;
  // kill with pid 0 would signal the test's own process group.
  if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
  ::unlink(pidFile);
}

TEST(ChildProcess, MoreOutputThanAPipeHoldsDoesNotBlock) {
  // This is 3 MiB, three times the pipe size runChild asks for, so the program can only finish if
  // the pipe is drained while it runs.
  auto r = runChild(shell("head -c 3145728 /dev/zero | tr '\\0' x; exit 1"));
  ASSERT_TRUE(r.launched);
  EXPECT_EQ(r.output.size(), 3145728u);
  EXPECT_EQ(r.exitStatus, 1);
}

TEST(ChildProcess, AProgramThatCannotBeStartedSaysWhy) {
  ChildOptions o;
  o.executable = "/nonexistent/program";
  auto r = runChild(o);
  // The failure comes back from the spawn call itself, not as an exit status of a started child.
  EXPECT_FALSE(r.launched);
  EXPECT_NE(r.launchError.find("/nonexistent/program"), std::string::npos);
  EXPECT_NE(r.launchError.find("No such file"), std::string::npos);
}

TEST(ChildProcess, WithVariableReplacesOrAppends) {
  std::vector<std::string> env{"A=1", "TOVRIN_AGENT_TARGETS=old", "B=2", "TOVRIN_AGENT_TARGETS=dup"};
  // The first entry keeps its place with the new value, and the later duplicate is dropped.
  EXPECT_EQ(withVariable(env, "TOVRIN_AGENT_TARGETS", "new"),
            (std::vector<std::string>{"A=1", "TOVRIN_AGENT_TARGETS=new", "B=2"}));
  EXPECT_EQ(withVariable({"A=1"}, "X", ""), (std::vector<std::string>{"A=1", "X="}));
  // A name that is only a prefix of another is a different variable.
  EXPECT_EQ(withVariable({"XY=1"}, "X", "2"), (std::vector<std::string>{"XY=1", "X=2"}));
}
