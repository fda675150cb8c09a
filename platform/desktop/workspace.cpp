#include "desktop/workspace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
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
  std::vector<RunningProgram> out;
  DIR* dir = ::opendir(procRoot_.c_str());
  if (!dir) return out;
  const int dirFd = ::dirfd(dir);
  std::vector<std::pair<pid_t, std::string>> found;
  char link[PATH_MAX + 16];
  while (dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    long v = std::strtol(name, &end, 10);
    if (*end || v <= 0 || v > INT32_MAX) continue;
    char path[32];
    std::snprintf(path, sizeof path, "%ld/exe", v);
    ssize_t n = ::readlinkat(dirFd, path, link, sizeof link);
    if (n <= 0 || size_t(n) >= sizeof link) continue;  // kernel thread, another user's, gone
    std::string exe(link, size_t(n));
    static const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    found.emplace_back(pid_t(v), std::move(exe));
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out.reserve(found.size());
  for (auto& [pid, exe] : found) {
    RunningProgram p;
    p.pid = pid;
    p.bundlePath = enclosingBundlePath(exe);
    p.executable = std::move(exe);
    if (!p.bundlePath.empty()) p.bundleIdentifier = identifierOf(p.bundlePath);
    out.push_back(std::move(p));
  }
  return out;
}

std::string SystemWorkspace::identifierOf(const std::string& bundlePath) {
  // Read again only when the manifest changed (or appeared, or went away).
  struct stat st {};
  std::string plist = bundlePath + "/Contents/Info.plist";
  const bool exists = ::stat(plist.c_str(), &st) == 0;
  auto& entry = identifiers_[bundlePath];
  if (entry.known && entry.exists == exists &&
      (!exists || (entry.mtime_ns == st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec &&
                   entry.size == st.st_size && entry.inode == st.st_ino)))
    return entry.identifier;
  auto b = exists ? readBundle(bundlePath) : std::nullopt;
  entry.known = true;
  entry.exists = exists;
  entry.mtime_ns = exists ? st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec : 0;
  entry.size = exists ? st.st_size : 0;
  entry.inode = exists ? st.st_ino : 0;
  entry.identifier = b ? b->identifier : std::string();
  if (identifiers_.size() > 256) {  // bundles come and go; keep the cache small
    std::string keep = entry.identifier;
    identifiers_.clear();
    return keep;
  }
  return entry.identifier;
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

  const pid_t pid = spawnDetached(exe, arguments, &r.error);
  if (pid < 0) return r;
  r.ok = true;
  r.pid = pid;
  return r;
}

pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    std::string* error) {
  std::vector<std::string> argvStrings{executable};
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
  const int rc = posix_spawn(&pid, executable.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "cannot start " + executable + ": " + std::strerror(rc);
    return -1;
  }
  // The program runs on its own; a waiter collects its status so it leaves no zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return pid;
}

Workspace& systemWorkspace() {
  static SystemWorkspace* ws = new SystemWorkspace(systemWindowSystem());
  return *ws;
}

}  // namespace tovrin::desktop
