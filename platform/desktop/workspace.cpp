#include "desktop/workspace.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/bundle.h"
#include "desktop/windowSystem.h"
#include "desktop/x11WindowSystem.h"

extern char** environ;

namespace tovrin::desktop {
namespace fs = std::filesystem;

namespace {

std::string readLink(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  if (n <= 0 || size_t(n) >= buf.size()) return {};
  buf.resize(size_t(n));
  static const std::string deleted = " (deleted)";
  if (buf.size() > deleted.size() && buf.compare(buf.size() - deleted.size(), deleted.size(), deleted) == 0)
    buf.resize(buf.size() - deleted.size());
  return buf;
}

std::string canonicalOrSame(const std::string& path) {
  std::error_code ec;
  auto p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path : p.string();
}

}  // namespace

std::optional<RunningProgram> firstProgramWithIdentifier(Workspace& ws,
                                                         const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  for (auto& p : ws.runningPrograms())
    if (p.bundleIdentifier == identifier) return p;
  return std::nullopt;
}

SystemWorkspace::SystemWorkspace(WindowSystem& windows, std::string procRoot)
    : windows_(windows), procRoot_(std::move(procRoot)) {}

std::vector<RunningProgram> SystemWorkspace::runningPrograms() {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (fs::directory_iterator it(procRoot_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    long v = std::strtol(name.c_str(), nullptr, 10);
    if (v > 0 && v <= INT32_MAX) pids.push_back(pid_t(v));
  }
  std::sort(pids.begin(), pids.end());
  std::map<std::string, std::string> identifiers;  // bundle path -> identifier, per call
  std::vector<RunningProgram> out;
  for (pid_t pid : pids) {
    std::string exe = readLink(procRoot_ + "/" + std::to_string(pid) + "/exe");
    if (exe.empty()) continue;  // kernel thread, another user's process, or gone
    RunningProgram p;
    p.pid = pid;
    p.executable = exe;
    p.bundlePath = enclosingBundlePath(exe);
    if (!p.bundlePath.empty()) {
      auto found = identifiers.find(p.bundlePath);
      if (found == identifiers.end()) {
        auto b = readBundle(p.bundlePath);
        found = identifiers.emplace(p.bundlePath, b ? b->identifier : std::string()).first;
      }
      p.bundleIdentifier = found->second;
    }
    out.push_back(std::move(p));
  }
  return out;
}

bool SystemWorkspace::terminate(pid_t pid) {
  if (pid <= 0) return false;  // 0 and -1 would signal whole groups
  return ::kill(pid, SIGTERM) == 0;
}

bool SystemWorkspace::isRunning(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat(procRoot_ + "/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the command name, which sits in parentheses and may hold anything.
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

bool SystemWorkspace::activate(pid_t pid) { return pid > 0 && activateProgram(windows_, pid); }

OpenResult SystemWorkspace::open(const std::string& bundlePath,
                                 const std::vector<std::string>& arguments, bool activateIt) {
  OpenResult r;
  std::string error;
  auto bundle = readBundle(bundlePath, &error);
  if (!bundle) { r.error = error; return r; }
  std::string exe = bundle->executablePath();
  if (exe.empty()) { r.error = "no CFBundleExecutable in " + bundlePath; return r; }
  if (::access(exe.c_str(), X_OK) != 0) {
    r.error = "cannot run " + exe + ": " + std::strerror(errno);
    return r;
  }
  const std::string wanted = canonicalOrSame(bundlePath);
  for (const auto& p : runningPrograms()) {
    if (p.bundlePath.empty() || canonicalOrSame(p.bundlePath) != wanted) continue;
    r.ok = true;
    r.pid = p.pid;
    r.alreadyRunning = true;
    if (activateIt) activate(p.pid);
    return r;
  }

  std::vector<std::string> argvStrings{exe};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    r.error = "cannot start " + exe + ": " + std::strerror(rc);
    return r;
  }
  // The program runs on its own; a waiter collects its status so it leaves no zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  r.ok = true;
  r.pid = pid;
  return r;
}

Workspace& systemWorkspace() {
  static SystemWorkspace* ws = new SystemWorkspace(systemWindowSystem());
  return *ws;
}

}  // namespace tovrin::desktop
