/*
 * Lists the processes under a proc directory by collecting the numeric entries, sorting them and
 * reading each one's exe link. The path gives the enclosing bundle, and the bundle gives the
 * identifier. Ids whose link could not be read are carried from call to call with the time of the
 * last attempt, which lets later calls skip them for a while.
 */
#include "ProgramScanner.h"

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "desktop/bundle.h"

namespace tovrin::input {

ProgramScanner::ProgramScanner(std::string procRoot, std::chrono::milliseconds recheck)
    : procRoot_(std::move(procRoot)), recheck_(recheck) {}

std::vector<desktop::RunningProgram> ProgramScanner::runningPrograms() {
  std::vector<desktop::RunningProgram> out;
  int procFd = ::open(procRoot_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (procFd < 0) return out;
  DIR* dir = ::fdopendir(::dup(procFd));
  if (!dir) {
    ::close(procFd);
    return out;
  }
  std::vector<pid_t> pids;
  while (dirent* e = ::readdir(dir)) {
    const char* n = e->d_name;
    // Drops "self", "." and other names early; the check of end below also rejects names that
    // merely start with digits.
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    long v = std::strtol(n, &end, 10);
    if (*end == '\0' && v > 0 && v <= INT32_MAX) pids.push_back(static_cast<pid_t>(v));
  }
  ::closedir(dir);
  std::sort(pids.begin(), pids.end());

  const auto now = std::chrono::steady_clock::now();
  std::unordered_map<pid_t, std::chrono::steady_clock::time_point> stillUnreadable;
  // Failed bundle reads are cached too, as an empty identifier, so several processes of one bundle
  // cost a single read.
  std::map<std::string, std::string> identifiers;   // bundle path -> identifier, for this call
  char buf[4096];
  for (pid_t pid : pids) {
    if (auto it = unreadable_.find(pid); it != unreadable_.end() && now - it->second < recheck_) {
      // Keeps the old time on purpose. With a one-second recheck, a failure at 0 s is skipped at
      // 0.6 s and tried again at 1.2 s; renewing the time on each skip could postpone the retry
      // forever.
      stillUnreadable.emplace(pid, it->second);
      continue;
    }
    std::string link = std::to_string(pid) + "/exe";
    ssize_t n = ::readlinkat(procFd, link.c_str(), buf, sizeof buf);
    // A result that fills the buffer may be cut short, so it counts as unreadable.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) {
      stillUnreadable.emplace(pid, now);
      continue;
    }
    std::string exe(buf, static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    // Linux appends this suffix once the executable's file has been unlinked; removing it restores
    // the path used to find the bundle.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    desktop::RunningProgram p;
    p.pid = pid;
    p.executable = exe;
    p.bundlePath = desktop::enclosingBundlePath(exe);
    if (!p.bundlePath.empty()) {
      auto found = identifiers.find(p.bundlePath);
      if (found == identifiers.end()) {
        auto bundle = desktop::readBundle(p.bundlePath);
        found = identifiers.emplace(p.bundlePath, bundle ? bundle->identifier : std::string()).first;
      }
      p.bundleIdentifier = found->second;
    }
    out.push_back(std::move(p));
  }
  ::close(procFd);
  // Replacing the whole table forgets ids that have disappeared or become readable, so it cannot
  // grow with dead processes.
  unreadable_ = std::move(stillUnreadable);
  return out;
}

}  // namespace tovrin::input
