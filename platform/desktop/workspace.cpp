#include "desktop/workspace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/bundle.h"
#include "desktop/childProcess.h"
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

std::optional<RunningProgram> Workspace::firstProgramWithIdentifier(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  for (auto& p : runningPrograms())
    if (p.bundleIdentifier == identifier) return p;
  return std::nullopt;
}

std::optional<RunningProgram> Workspace::program(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  for (auto& p : runningPrograms())
    if (p.pid == pid) return p;
  return std::nullopt;
}

std::optional<std::string> Workspace::environmentVariable(pid_t, const std::string&) {
  return std::nullopt;
}

double monotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

SystemWorkspace::SystemWorkspace(WindowSystem& windows, std::string procRoot, TimeSource now)
    : windows_(windows),
      procRoot_(std::move(procRoot)),
      now_(now ? std::move(now) : TimeSource(monotonicSeconds)),
      user_(::geteuid()) {}

SystemWorkspace::~SystemWorkspace() {
  if (procFd_ >= 0) ::close(procFd_);
}

int SystemWorkspace::procFd() {
  if (procFd_ < 0) procFd_ = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return procFd_;
}

SystemWorkspace::Reads SystemWorkspace::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

namespace {
// A microsecond of slack on every due time: a clock stepped in thirtieths of a second adds up
// to a hair under one second after thirty steps.
constexpr double kSlack_s = 1e-6;
}  // namespace

bool SystemWorkspace::fullReadDue(double now) const {
  return !everRead_ || now - lastFullRead_ >= kFullReadInterval_s - kSlack_s || now < lastFullRead_;
}

std::optional<SystemWorkspace::Stat> SystemWorkspace::readStat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/stat", int(pid));
  ++reads_.statReads;
  const int fd = ::openat(procFd(), path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char buf[1024];
  const bool owned = ::fstat(fd, &st) == 0;
  ssize_t n;
  do n = ::read(fd, buf, sizeof buf - 1); while (n < 0 && errno == EINTR);
  ::close(fd);
  if (!owned || n <= 0) return std::nullopt;
  buf[n] = '\0';
  // The command name sits in parentheses and may hold anything, spaces and ')' included: the
  // fields start after the last ')'. Field 3 is the state, field 22 the start time.
  const char* close = std::strrchr(buf, ')');
  if (!close || close[1] != ' ' || !close[2]) return std::nullopt;
  Stat s;
  s.owner = st.st_uid;
  s.state = close[2];
  const char* f = close + 2;
  for (int field = 3; field < 22; ++field) {
    f = std::strchr(f, ' ');
    if (!f) return std::nullopt;
    ++f;
  }
  char* end = nullptr;
  s.startTime = std::strtoull(f, &end, 10);
  if (end == f) return std::nullopt;
  return s;
}

std::optional<SystemWorkspace::Executable> SystemWorkspace::readExe(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "%d/exe", int(pid));
  ++reads_.exeReads;
  char link[PATH_MAX + 16];
  const ssize_t n = ::readlinkat(procFd(), path, link, sizeof link);
  if (n <= 0 || size_t(n) >= sizeof link) return std::nullopt;  // kernel thread, zombie, not ours
  Executable exe{std::string(link, size_t(n)), false};
  // The kernel appends " (deleted)" once the file the program runs from is unlinked (an
  // update removed it, or renamed another file over it). Only a file that really bears that
  // name, and is the very file the program runs, keeps the suffix.
  static const std::string deleted = " (deleted)";
  if (exe.path.size() > deleted.size() &&
      exe.path.compare(exe.path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    struct stat running {}, named {};
    const bool literal = ::fstatat(procFd(), path, &running, 0) == 0 &&
                         ::stat(exe.path.c_str(), &named) == 0 && running.st_dev == named.st_dev &&
                         running.st_ino == named.st_ino;
    if (!literal) {
      exe.path.resize(exe.path.size() - deleted.size());
      exe.replaced = true;
    }
  }
  return exe;
}

void SystemWorkspace::setExecutable(pid_t pid, Entry& e, Executable exe) {
  e.kind = Entry::Kind::program;
  e.recheckDelay = 0;
  RunningProgram& p = e.program;
  p.pid = pid;
  if (p.executable != exe.path || p.executable.empty()) {
    p.bundlePath = enclosingBundlePath(exe.path);
    p.bundleIdentifier = p.bundlePath.empty() ? std::string() : identifierOf(p.bundlePath);
    p.executable = std::move(exe.path);
  }
  p.executableReplaced = exe.replaced;
  if (p.bundlePath.empty()) bundled_.erase(pid);
  else bundled_.insert(pid);
}

void SystemWorkspace::backOff(pid_t pid, Entry& e, double now) {
  bundled_.erase(pid);
  e.program = RunningProgram{};
  e.recheckDelay = e.recheckDelay <= 0 ? kFirstRecheck_s : std::min(e.recheckDelay * 2, kLongestRecheck_s);
  // Spread the long waits by pid, so processes found together are not all looked at together.
  const double spread = e.recheckDelay >= kLongestRecheck_s
                            ? 0.25 * double((std::uint32_t(pid) * 2654435761u) >> 22) / 1024.0
                            : 0;
  e.recheckAt = now + e.recheckDelay * (1 + spread);
}

void SystemWorkspace::examine(pid_t pid, Entry& e, double now) {
  const auto st = readStat(pid);
  if (!st) {
    // Gone between the listing and now (the next listing drops it), or unreadable.
    e.kind = Entry::Kind::unreadable;
    backOff(pid, e, now);
    return;
  }
  if (e.startTime != st->startTime) {
    // Another process under this pid: nothing known of the old one holds.
    e.program = RunningProgram{};
    e.recheckDelay = 0;
  }
  e.startTime = st->startTime;
  if (st->owner != user_) {
    // Another user's process, or one of ours that is not dumpable: its executable cannot be
    // read. (The owner of a process's /proc files is its effective user while it is dumpable.)
    e.kind = Entry::Kind::foreign;
    backOff(pid, e, now);
    return;
  }
  if (st->state == 'Z' || st->state == 'X') {
    e.kind = Entry::Kind::unreadable;
    backOff(pid, e, now);
    return;
  }
  auto exe = readExe(pid);
  if (!exe) {
    e.kind = Entry::Kind::unreadable;
    backOff(pid, e, now);
    return;
  }
  setExecutable(pid, e, std::move(*exe));
}

void SystemWorkspace::recheck(pid_t pid, Entry& e, double now) {
  if (now + kSlack_s < e.recheckAt) return;
  if (e.kind == Entry::Kind::foreign) {
    // The owner alone is cheaper than the stat; read the rest only when it became ours.
    char path[32];
    std::snprintf(path, sizeof path, "%d", int(pid));
    struct stat st {};
    ++reads_.ownerReads;
    if (::fstatat(procFd(), path, &st, 0) != 0 || st.st_uid != user_) {
      backOff(pid, e, now);
      return;
    }
  }
  examine(pid, e, now);
}

void SystemWorkspace::fullRead(double now) {
  ++reads_.fullReads;
  everRead_ = true;
  lastFullRead_ = now;
  std::vector<std::pair<pid_t, ino_t>> listed;
  listed.reserve(entries_.size() + 64);
  const int fd = procFd() >= 0 ? ::openat(procFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    while (dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      if (*name < '1' || *name > '9') continue;
      char* end = nullptr;
      const long v = std::strtol(name, &end, 10);
      if (*end || v <= 0 || v > INT32_MAX) continue;
      listed.emplace_back(pid_t(v), d->d_ino);
    }
    ::closedir(dir);
  } else if (fd >= 0) {
    ::close(fd);
  }
  std::sort(listed.begin(), listed.end());
  reads_.listed = listed.size();

  // Walk the listing and the table together (both in pid order).
  auto it = entries_.begin();
  for (const auto& [pid, inode] : listed) {
    while (it != entries_.end() && it->first < pid) {
      bundled_.erase(it->first);
      it = entries_.erase(it);  // ended
    }
    if (it == entries_.end() || it->first != pid) {
      it = entries_.emplace_hint(it, pid, Entry{});
      it->second.inode = inode;
      examine(pid, it->second, now);
    } else if (it->second.inode != inode) {
      it->second = Entry{};  // a new /proc entry: another process under this pid
      bundled_.erase(pid);
      it->second.inode = inode;
      examine(pid, it->second, now);
    } else if (it->second.kind == Entry::Kind::program) {
      // Still ours; it may have exec'd something else.
      auto exe = readExe(pid);
      if (!exe) examine(pid, it->second, now);
      else if (!sameExecutable(it->second.program, *exe)) setExecutable(pid, it->second, std::move(*exe));
    } else {
      recheck(pid, it->second, now);
    }
    ++it;
  }
  while (it != entries_.end()) {
    bundled_.erase(it->first);
    it = entries_.erase(it);
  }
}

const RunningProgram* SystemWorkspace::confirm(pid_t pid, double now) {
  auto it = entries_.find(pid);
  if (it == entries_.end()) return nullptr;
  Entry& e = it->second;
  const auto st = readStat(pid);
  if (!st || st->state == 'Z' || st->state == 'X') {
    forget(pid);  // ended; a new process under this pid is the next full read's
    return nullptr;
  }
  if (st->startTime != e.startTime || st->owner != user_) {
    // Another process under this pid, or no longer ours: read it afresh.
    examine(pid, e, now);
  } else if (auto exe = readExe(pid)) {
    if (!sameExecutable(e.program, *exe)) setExecutable(pid, e, std::move(*exe));
  } else {
    e.kind = Entry::Kind::unreadable;
    backOff(pid, e, now);
  }
  return e.kind == Entry::Kind::program ? &e.program : nullptr;
}

void SystemWorkspace::forget(pid_t pid) {
  bundled_.erase(pid);
  entries_.erase(pid);
}

std::vector<RunningProgram> SystemWorkspace::runningProgramsLocked() {
  const double now = now_();
  if (fullReadDue(now)) fullRead(now);
  // Programs in a bundle are the ones callers look for: confirm each.
  const std::vector<pid_t> bundled(bundled_.begin(), bundled_.end());
  for (pid_t pid : bundled) confirm(pid, now);
  std::vector<RunningProgram> out;
  for (const auto& [pid, e] : entries_)
    if (e.kind == Entry::Kind::program) out.push_back(e.program);
  return out;
}

std::vector<RunningProgram> SystemWorkspace::runningPrograms() {
  std::lock_guard lock(mutex_);
  return runningProgramsLocked();
}

std::optional<RunningProgram> SystemWorkspace::firstProgramWithIdentifier(const std::string& identifier) {
  if (identifier.empty()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const double now = now_();
  if (fullReadDue(now)) fullRead(now);
  // Candidates in pid order; each is confirmed, and one that turns out to be something else
  // now (ended, exec'd away) makes way for the next.
  for (auto at = bundled_.begin(); at != bundled_.end();) {
    const pid_t pid = *at;
    auto it = entries_.find(pid);
    if (it != entries_.end() && it->second.program.bundleIdentifier == identifier) {
      const RunningProgram* p = confirm(pid, now);
      if (p && p->bundleIdentifier == identifier) return *p;
    }
    at = bundled_.upper_bound(pid);  // confirm() may have changed the set
  }
  return std::nullopt;
}

std::optional<RunningProgram> SystemWorkspace::program(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  const double now = now_();
  auto it = entries_.find(pid);
  if (it != entries_.end() && it->second.kind == Entry::Kind::program) {
    const RunningProgram* p = confirm(pid, now);
    return p ? std::optional<RunningProgram>(*p) : std::nullopt;
  }
  // Not known as a program: read it now. What it turns out to be is kept only when it is one
  // (an unreadable process keeps the entry, and the delay, the full reads gave it).
  Entry fresh;
  examine(pid, fresh, now);
  if (fresh.kind != Entry::Kind::program) return std::nullopt;
  fresh.inode = it != entries_.end() ? it->second.inode : 0;
  RunningProgram found = fresh.program;
  entries_[pid] = std::move(fresh);
  return found;
}

std::optional<std::string> SystemWorkspace::environmentVariable(pid_t pid, const std::string& name) {
  if (pid <= 0 || name.empty() || name.find('=') != std::string::npos) return std::nullopt;
  const std::string path = procRoot_ + "/" + std::to_string(pid) + "/environ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // gone, or another user's
  constexpr size_t kMaxBytes = 1 << 20;
  std::string env;
  char buf[8192];
  ssize_t n;
  while (env.size() < kMaxBytes && ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)))
    if (n > 0) env.append(buf, size_t(n));
  ::close(fd);
  // "NAME=value" entries, each ended by a zero byte.
  const std::string prefix = name + "=";
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) break;  // cut off at the limit
    if (env.compare(at, prefix.size(), prefix) == 0) return env.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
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
  {
    // A program we start ourselves is on the list at once, not only after the next full read
    // (posix_spawn returns once the new program runs), so opening it again finds it running.
    std::lock_guard lock(mutex_);
    Entry& e = entries_[pid];
    e = Entry{};
    bundled_.erase(pid);
    examine(pid, e, now_());
  }
  return r;
}

pid_t spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                    std::string* error) {
  SpawnOptions options;
  options.executable = executable;
  options.arguments = arguments;
  options.newSession = true;
  const pid_t pid = spawnProgram(options, error);
  if (pid < 0) return -1;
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
