// The installation runner on the stand-in release folder (a Node runtime that runs shell
// scripts, scripts driven by a scenario file) and once on Debian's real node.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "InstallationRunner.h"
#include "desktop/childProcess.h"
#include "harness.h"
#include "qtTestSupport.h"
#include "releaseFolder.h"
#include "ui/Clock.h"

using namespace tovrin;
using namespace tovrin::installer;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> recordOf(const std::string& bundle) {
  std::ifstream in(test::releaseFolderOf(bundle) / ".record");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Runs the action and returns its error (or "" with the output in *output).
std::optional<RunnerError> runExpectingError(const InstallerBundle& b, const std::string& action,
                                             AgentHostSet hosts = {}) {
  // Only RunnerError is caught; any other exception leaves the helper and fails the test that
  // called it.
  try {
    InstallationRunner::runBlocking(b, action, hosts);
  } catch (const RunnerError& e) {
    return e;
  }
  // No value means that the action succeeded; its output is not kept.
  return std::nullopt;
}

// Gives 0 while the file is absent or holds no number, so a test can poll it until the pid
// appears. A real signal must be sent only to a value above 0, because kill() with 0 reaches the
// caller's whole process group.
int pidIn(const fs::path& file) {
  std::ifstream in(file);
  int pid = 0;
  in >> pid;
  return pid;
}

}  // namespace

TEST(InstallationRunner, InstallStartsTheScriptWithTheChosenAgents) {
  test::TempDir dir;
  auto bundle = test::buildRelease(dir.path());
  const std::string release = test::releaseFolderOf(bundle).string();
  // The number in front of the text is not part of the output, as the comparison below shows.
  test::writeScenario(bundle, "SAY='1 ==> installed'\n");
  // The hosts are a set given out of order; the record must list them by name, as claude-desktop,
  // codex, vscode.
  QString out = InstallationRunner::runBlocking(
      InstallerBundle::at(bundle), "install",
      {AgentHost::vscode, AgentHost::codex, AgentHost::claudeDesktop});
  EXPECT_EQ(out, "==> installed");
  EXPECT_EQ(recordOf(bundle), (std::vector<std::string>{
                                  "script " + release + "/scripts/install.mjs",
                                  "arg --skip-build", "arg --skip-reveal", "arg --require-complete",
                                  "pwd " + release, "targets claude-desktop,codex,vscode"}));
}

TEST(InstallationRunner, TargetsAreSortedRawNames) {
  // No hosts give an empty string, not a missing value.
  EXPECT_EQ(InstallationRunner::agentTargets({}), "");
  AgentHostSet all(allAgentHosts().begin(), allAgentHosts().end());
  EXPECT_EQ(InstallationRunner::agentTargets(all), "claude,claude-desktop,codex,cursor,devin,vscode");
}

TEST(InstallationRunner, UninstallPassesTheEnvironmentUnchanged) {
  test::TempDir dir;
  auto bundle = test::buildRelease(dir.path());
  const std::string release = test::releaseFolderOf(bundle).string();
  // The variable is set beforehand, so the record shows whether the runner touched it. The
  // uninstall is given codex and must still pass on "keep".
  auto env = desktop::withVariable(desktop::currentEnvironment(), "TOVRIN_AGENT_TARGETS", "keep");
  InstallationRunner::runBlocking(InstallerBundle::at(bundle), "uninstall", {AgentHost::codex}, env);
  EXPECT_EQ(recordOf(bundle), (std::vector<std::string>{"script " + release + "/scripts/uninstall.mjs",
                                                        "pwd " + release, "targets keep"}));
  // An empty host set for an install gives an empty value, not an absent one.
  fs::remove(test::releaseFolderOf(bundle) / ".record");
  // The environment still holds "keep", so the bare "targets " at the end of the record shows that
  // an install overwrites the variable even when no host is chosen.
  InstallationRunner::runBlocking(InstallerBundle::at(bundle), "install", {}, env);
  EXPECT_EQ(recordOf(bundle).back(), "targets ");
}

TEST(InstallationRunner, FailuresCarryTheWholeOutput) {
  struct Case {
    std::string scenario;
    // The exit code, or the signal's number when the script was killed, as in the SIGKILL case.
    int status;
    // Lines marked 1 and 2 come out as one text in the order they were written. When only white
    // space is left, the general message stands in, so a failure never has an empty description in
    // these cases.
    std::string text;
  } cases[] = {
      {"SAY='1 a\n2 b\n1 c'\nEXIT=1\n", 1, "a\nb\nc"},
      {"SAY='1  \n2 \t'\nEXIT=3\n", 3, "Tovrin installation failed."},
      {"SAY='1 partial'\nKILLSELF=1\n", SIGKILL, "partial"},
      {"SAY='2 Error: Adobe'\"'\"'s plugin installer exited with status 1'\nEXIT=7\n", 7,
       "Error: Adobe's plugin installer exited with status 1"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    auto bundle = test::buildRelease(dir.path());
    test::writeScenario(bundle, c.scenario);
    auto e = runExpectingError(InstallerBundle::at(bundle), "install", {AgentHost::claude});
    ASSERT_TRUE(e) << c.scenario;
    EXPECT_EQ(e->kind(), RunnerError::Kind::failed);
    EXPECT_EQ(e->status(), c.status) << c.scenario;
    EXPECT_EQ(e->description().toStdString(), c.text) << c.scenario;
    // The general error text must be the same as the runner's own description, with nothing added
    // around it.
    EXPECT_EQ(describeError(*e).toStdString(), c.text);
  }
}

TEST(InstallationRunner, LargeOutputAndInvalidUtf8) {
  test::TempDir dir;
  auto bundle = test::buildRelease(dir.path());
  test::writeScenario(bundle, "BIG=1\nBAD_UTF8=1\n");
  QString out = InstallationRunner::runBlocking(InstallerBundle::at(bundle), "install", {AgentHost::claude});
  // 1048576 is 1024 * 1024, far more than a pipe holds by default on Linux. The runner has to read
  // while the script is still writing; if it waited for the exit first, both sides would wait
  // forever.
  EXPECT_EQ(out.count(QChar('x')), 1048576);
  // Bytes that are not valid UTF-8 turn into replacement characters, and the text after them is
  // kept. The call does not fail over them.
  EXPECT_TRUE(out.endsWith(QStringLiteral("ok \uFFFD\uFFFD end"))) << out.right(20).toStdString();
}

TEST(InstallationRunner, MissingResourcesAreNamedInOrder) {
  struct Case {
    std::string name;
    test::ReleaseOptions release;
    std::string action;
    std::string resource;
  };
  // The cases are filled in by index, so the size must grow with each one added.
  std::vector<Case> cases(5);
  cases[0] = {"no resource folder", {}, "install", "TovrinRelease"};
  cases[0].release.resources = false;
  cases[1] = {"runtime and script missing", {}, "install", "private Node runtime"};
  // Both are missing, but only the runtime is named: it is looked for before the script.
  cases[1].release.omit = {"dist-runtime/bin/node", "scripts/install.mjs"};
  cases[2] = {"runtime not executable", {}, "install", "private Node runtime"};
  // The file is there but cannot be run, and it is reported just like a missing one.
  cases[2].release.runtimeNotExecutable = true;
  cases[3] = {"install script missing", {}, "install", "install.mjs"};
  cases[3].release.omit = {"scripts/install.mjs"};
  cases[4] = {"uninstall script missing", {}, "uninstall", "uninstall.mjs"};
  cases[4].release.omit = {"scripts/uninstall.mjs"};
  for (const auto& c : cases) {
    test::TempDir dir;
    auto bundle = test::buildRelease(dir.path(), c.release);
    auto e = runExpectingError(InstallerBundle::at(bundle), c.action, {AgentHost::claude});
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->kind(), RunnerError::Kind::missingResource) << c.name;
    EXPECT_EQ(e->description().toStdString(),
              "The installer resource " + c.resource + " is missing. Download a complete Tovrin release.")
        << c.name;
    // The resources are checked before anything starts, so even a script that is present must
    // leave no record.
    EXPECT_FALSE(fs::exists(test::releaseFolderOf(bundle) / ".record")) << c.name << ": nothing ran";
  }
}

TEST(InstallationRunner, ABackgroundServiceHoldingThePipeDoesNotHangTheInstall) {
  test::TempDir dir;
  auto bundle = test::buildRelease(dir.path());
  // HOLD leaves a background process that keeps the script's output pipe open after the script has
  // ended. The pipe's end does not come while that process lives, so the runner must finish on the
  // script's exit and still deliver all it printed.
  test::writeScenario(bundle, "SAY='1 ==> daemon running - starts automatically at login'\nHOLD=1\n");
  auto start = std::chrono::steady_clock::now();
  QString out = InstallationRunner::runBlocking(InstallerBundle::at(bundle), "install", {AgentHost::claude});
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(out, "==> daemon running - starts automatically at login");
  // A wide limit for a slow machine; a runner that waited for the pipe to close would go past it.
  EXPECT_LT(took, 5.0);
  int held = pidIn(test::releaseFolderOf(bundle) / ".hold-pid");
  // Signal 0 delivers nothing and only asks whether the process exists.
  EXPECT_EQ(::kill(held, 0), 0) << "the background service is left running";
  // The runner leaves this process alone, so the test ends it to keep it from outliving the run.
  if (held > 0) ::kill(held, SIGTERM);
}

TEST(InstallationRunner, PathsWithSpacesQuotesAndOtherLetters) {
  test::TempDir dir;
  // Quotes, spaces and $(x) would be changed by a shell that read the path unquoted; the record
  // must show them letter for letter, as script path and as working folder.
  const fs::path odd = dir.path() / "Bob's \"Apps\" $(x) ñ 日本";
  fs::create_directories(odd);
  auto bundle = test::buildRelease(odd);
  const std::string release = test::releaseFolderOf(bundle).string();
  test::writeScenario(bundle, "SAY='1 fine'\n");
  EXPECT_EQ(InstallationRunner::runBlocking(InstallerBundle::at(bundle), "uninstall", {}), "fine");
  EXPECT_EQ(recordOf(bundle)[0], "script " + release + "/scripts/uninstall.mjs");
  EXPECT_EQ(recordOf(bundle)[1], "pwd " + release);
}

TEST(InstallationRunner, AScriptThatNeverEndsKeepsTheCallWaitingButNotTheMainThread) {
  TOVRIN_OFFSCREEN_APP();
  test::TempDir dir;
  auto bundle = test::buildRelease(dir.path());
  test::writeScenario(bundle, "SAY='1 working'\nSLEEP=forever\n");
  InstallationRunner runner(InstallerBundle::at(bundle));
  // Unlike runBlocking, install() returns a task at once and the script runs on beside the main
  // loop.
  ui::Task<QString> task = runner.install({AgentHost::codex});
  // The main loop keeps serving timers while the script runs.
  int ticks = 0;
  // Ten ticks of 0.02 s need the loop to be served for about 0.2 s, which a blocked main thread
  // could not do.
  ui::ScopedTimer timer = ui::systemClock().scheduleRepeating(0.02, [&] { ++ticks; });
  EXPECT_TRUE(test::eventually([&] { return ticks >= 10; }, 10));
  EXPECT_FALSE(task.done());
  test::pumpEvents(0.5);
  EXPECT_FALSE(task.done());
  // Ending the script ends the call: a signal is a failure.
  const fs::path pidFile = test::releaseFolderOf(bundle) / ".pid";
  // The script writes its pid itself, so the file may not be there yet; waiting for a positive
  // number keeps the signal below from going to the test's own process group.
  ASSERT_TRUE(test::eventually([&] { return pidIn(pidFile) > 0; }, 5));
  ::kill(pidIn(pidFile), SIGTERM);
  ASSERT_TRUE(test::eventually([&] { return task.done(); }, 10));
  try {
    // The failure is kept in the task and thrown only here, when the result is asked for.
    task.result();
    ADD_FAILURE() << "a killed script is not a success";
  } catch (const RunnerError& e) {
    EXPECT_EQ(e.status(), SIGTERM);
    // What the script printed before the signal is kept as the description.
    EXPECT_EQ(e.description(), "working");
  }
}

TEST(InstallationRunner, RealNodeRunsARealInstallScript) {
  std::string node;
  for (const char* p : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"})
    if (::access(p, X_OK) == 0) { node = p; break; }
  if (node.empty()) GTEST_SKIP() << "Debian's nodejs is not installed";
  test::TempDir dir;
  test::ReleaseOptions o;
  o.realNode = node;
  auto bundle = test::buildRelease(dir.path(), o);
  const fs::path home = dir.path() / "home";
  fs::create_directories(home);
  // The script writes its state under HOME, so it is pointed at the temporary folder and leaves
  // the user's real home untouched.
  auto env = desktop::withVariable(desktop::currentEnvironment(), "HOME", home.string());
  QString out = InstallationRunner::runBlocking(InstallerBundle::at(bundle), "install",
                                                {AgentHost::claudeDesktop, AgentHost::codex}, env);
  EXPECT_EQ(out, "==> installing for claude-desktop, codex\n==> wrote install-state.json\n==> done");
  const std::string state = test::readFile((home / "Library/Application Support/Tovrin/install-state.json").string());
  auto j = nlohmann::json::parse(state);
  // The path holds a space and a letter outside ASCII, which must come through the script and its
  // JSON unchanged.
  EXPECT_EQ(j["targets"]["claude-desktop"]["archivePath"], (home / "Tovrin Plugin ✓.zip").string());
  EXPECT_TRUE(j["targets"]["codex"].is_object());
  auto rec = nlohmann::json::parse(recordOf(bundle).at(0));
  EXPECT_EQ(rec["argv"], nlohmann::json({"--skip-build", "--skip-reveal", "--require-complete"}));
  EXPECT_EQ(rec["cwd"], test::releaseFolderOf(bundle).string());
}
