// installer_engine_bench [RUNS]: the installer engine's two timed paths, each against its peer.
//
// 1. The compatibility checks (and the agent detection the start also makes) on a laid-out
//    root: the complete release, Adobe's plugin installer, 20 Premiere versions (ten as
//    "/Applications/Adobe Premiere Pro 20xx/Adobe Premiere Pro 20xx.app", five directly in
//    /Applications, five in ~/Applications, all below the minimum so every bundle is read) and
//    every agent marker. Goal: at most 20 ms a call.
// 2. The installation runner (checks, stand-in runtime, script, one pipe, decoding) against the
//    same stand-in script started with /bin/sh directly and read to its end, 1 MiB of output
//    each, in alternating runs. Goal: at most 10 ms more per run.
// Prints medians and quartiles in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "AgentHost.h"
#include "CompatibilityCheck.h"
#include "InstallationRunner.h"
#include "RootedFileSystem.h"
#include "desktop/childProcess.h"
#include "harness.h"
#include "releaseFolder.h"

extern char** environ;

using namespace tovrin;
using namespace tovrin::installer;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// CPU time (user + system) of this process and its waited-for children, in ms.
double cpuMs() {
  double t = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    t += double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
  }
  return t;
}

// CPU time of this process alone (the runner's own work: spawning, reading, decoding), in ms.
double selfCpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Stats {
  double q1, median, q3;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::size_t(q * double(v.size() - 1) + 0.5)]; };
  return {at(0.25), at(0.5), at(0.75)};
}

void plist(const fs::path& bundle, const std::string& version) {
  fs::create_directories(bundle / "Contents");
  std::ofstream(bundle / "Contents/Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n"
         "<key>CFBundleIdentifier</key><string>com.adobe.PremierePro</string>\n"
         "<key>CFBundleShortVersionString</key><string>" << version << "</string>\n"
         "<key>CFBundleExecutable</key><string>Adobe Premiere Pro</string>\n</dict></plist>\n";
}

// `program` <script> in `folder`, output read to its end: the least any runner must do.
std::size_t shDirect(const std::string& script, const std::string& folder, std::string program = "/bin/sh") {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  std::string s = script;
  char* argv[] = {program.data(), s.data(), nullptr};
  pid_t pid;
  int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  ssize_t n;
  while (rc == 0 && (n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
  ::close(fds[0]);
  int status;
  if (rc == 0) ::waitpid(pid, &status, 0);
  return out.size();
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 41;
  test::TempDir dir;

  // 1. The laid-out machine.
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "Applications");
  fs::create_directories(root / "home/u");
  test::buildRelease(root / "Applications");
  const fs::path agent = root / std::string(kPluginInstallerAgentPath).substr(1);
  fs::create_directories(agent.parent_path());
  std::ofstream(agent) << "#!/bin/sh\n";
  fs::permissions(agent, fs::perms(0755));
  for (int i = 0; i < 20; ++i) {
    const std::string year = std::to_string(2004 + i);
    const std::string version = std::to_string(5 + i) + ".0." + std::to_string(i);  // all below 25.0
    if (i < 10)
      plist(root / "Applications" / ("Adobe Premiere Pro " + year) / ("Adobe Premiere Pro " + year + ".app"), version);
    else if (i < 15)
      plist(root / "Applications" / ("Adobe Premiere Pro " + year + ".app"), version);
    else
      plist(root / "home/u/Applications" / ("Adobe Premiere Pro " + year + ".app"), version);
    fs::create_directories(root / "Applications" / ("Other App " + year + ".app"));
  }
  for (const char* m : {"home/u/.codex", "home/u/.claude", "home/u/.cursor", "home/u/.config/devin",
                        "home/u/Library/Application Support/Code", "Applications/Claude.app",
                        "Applications/Cursor.app", "Applications/Visual Studio Code.app"})
    fs::create_directories(root / m);
  std::ofstream(root / "home/u/.claude.json") << "{}";

  RootedFileSystem rooted(root.string());
  InstallerBundle seen;
  seen.resourcesPath = "/Applications/Tovrin Installer.app/Contents/Resources";
  CompatibilityChecker checker({&rooted, seen, "/home/u", 14});
  std::vector<double> checkTimes, detectTimes;
  std::vector<CompatibilityCheck> last;
  for (int i = 0; i < runs + 5; ++i) {
    auto a = Clock::now();
    last = checker.checks();
    auto b = Clock::now();
    auto hosts = detectedAgentHosts(rooted, "/home/u");
    auto c = Clock::now();
    if (i >= 5) {  // after a warm-up
      checkTimes.push_back(ms(a, b));
      detectTimes.push_back(ms(b, c));
    }
    if (hosts.size() != 6) std::fprintf(stderr, "expected every host, got %zu\n", hosts.size());
  }
  if (last.size() != 4 || last[3].detail.count(QStringLiteral(", ")) != 19)
    std::fprintf(stderr, "unexpected checks: %s\n", last.empty() ? "" : last[3].detail.toStdString().c_str());
  auto cs = stats(checkTimes), ds = stats(detectTimes);
  std::printf("compatibility checks, 20 editor versions: median %.3f ms (q1 %.3f, q3 %.3f), goal <= 20 ms\n",
              cs.median, cs.q1, cs.q3);
  std::printf("agent detection, every marker:            median %.3f ms (q1 %.3f, q3 %.3f)\n", ds.median, ds.q1, ds.q3);

  // 2. The runner against /bin/sh directly.
  const std::string bundle = test::buildRelease(dir.path() / "runner");
  const fs::path release = test::releaseFolderOf(bundle);
  test::writeScenario(bundle, "BIG=1\n");
  const InstallerBundle b = InstallerBundle::at(bundle);
  const std::string script = (release / "scripts/install.mjs").string();
  std::vector<double> runner, direct, diff, runnerCpu, directCpu, machinery, overWrapper;
  const std::string wrapper = (release / "dist-runtime/bin/node").string();
  std::vector<double> runnerOwn, directOwn;
  for (int i = 0; i < runs + 3; ++i) {
    fs::remove(release / ".record");
    double wallRunner = 0, wallDirect = 0, cpuRunner = 0, cpuDirect = 0, ownRunner = 0, ownDirect = 0;
    for (int step = 0; step < 2; ++step) {
      // Alternate which goes first, so neither always meets a warmer cache.
      const bool runnerNow = (step == 0) == (i % 2 == 0);
      const double c0 = cpuMs(), s0 = selfCpuMs();
      auto t0 = Clock::now();
      if (runnerNow) {
        QString out = InstallationRunner::runBlocking(b, "install", {AgentHost::codex});
        if (out.size() != 1048576) std::fprintf(stderr, "unexpected runner output\n");
      } else if (shDirect(script, release.string()) != 1048577) {
        std::fprintf(stderr, "unexpected direct output\n");
      }
      auto t1 = Clock::now();
      const double c1 = cpuMs(), s1 = selfCpuMs();
      (runnerNow ? ownRunner : ownDirect) = s1 - s0;
      (runnerNow ? wallRunner : wallDirect) = ms(t0, t1);
      (runnerNow ? cpuRunner : cpuDirect) = c1 - c0;
    }
    // The child-process runner alone on /bin/sh <script> (no runtime wrapper, no decoding).
    desktop::ChildOptions o;
    o.executable = "/bin/sh";
    o.arguments = {script};
    o.workingDirectory = release.string();
    o.environment = desktop::currentEnvironment();
    auto m0 = Clock::now();
    desktop::runChild(o);
    auto m1 = Clock::now();
    // The stand-in runtime started directly with the script, read to its end.
    auto w0 = Clock::now();
    shDirect(script, release.string(), wrapper);
    auto w1 = Clock::now();
    if (i >= 3) {
      overWrapper.push_back(wallRunner - ms(w0, w1));
      machinery.push_back(ms(m0, m1) - wallDirect);
      runner.push_back(wallRunner);
      direct.push_back(wallDirect);
      diff.push_back(wallRunner - wallDirect);
      runnerCpu.push_back(cpuRunner);
      runnerOwn.push_back(ownRunner);
      directOwn.push_back(ownDirect);
      directCpu.push_back(cpuDirect);
    }
  }
  auto rs = stats(runner), ss = stats(direct), df = stats(diff);
  std::printf("runner, 1 MiB of output:                  median %.2f ms (q1 %.2f, q3 %.2f)\n", rs.median, rs.q1, rs.q3);
  std::printf("/bin/sh directly, same script and output: median %.2f ms (q1 %.2f, q3 %.2f)\n", ss.median, ss.q1, ss.q3);
  std::printf("runner overhead per run (paired):         median %.2f ms (q1 %.2f, q3 %.2f), goal <= 10 ms\n",
              df.median, df.q1, df.q3);
  auto mc = stats(machinery);
  std::printf("child-process runner alone on /bin/sh, over /bin/sh directly: median %.2f ms (q1 %.2f, q3 %.2f)\n",
              mc.median, mc.q1, mc.q3);
  auto ow = stats(overWrapper);
  std::printf("runner over the stand-in runtime started directly with the script: median %.2f ms (q1 %.2f, q3 %.2f)\n",
              ow.median, ow.q1, ow.q3);
  auto rc = stats(runnerCpu), dc = stats(directCpu);
  std::printf("CPU per run (user+system, with children): runner median %.2f ms, /bin/sh directly %.2f ms\n",
              rc.median, dc.median);
  auto ro = stats(runnerOwn), dOwn = stats(directOwn);
  std::printf("CPU of this process alone per run:        runner median %.2f ms, /bin/sh directly %.2f ms\n",
              ro.median, dOwn.median);
  return 0;
}
