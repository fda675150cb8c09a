/*
 * Answers workspace calls from the programs vector and logs the requests in terminated, activated
 * and opened. Terminating a program removes it from the vector, so later queries no longer see it.
 */
#include "fakeDesktop.h"

#include <algorithm>

namespace tovrin::desktop {

std::vector<RunningProgram> FakeWorkspace::runningPrograms() {
  auto list = programs;
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return list;
}

bool FakeWorkspace::terminate(pid_t pid) {
  terminated.push_back(pid);
  auto it = std::find_if(programs.begin(), programs.end(),
                         [pid](const auto& p) { return p.pid == pid; });
  if (it == programs.end()) return false;
  programs.erase(it);
  return true;
}

OpenResult FakeWorkspace::open(const std::string& bundlePath,
                               const std::vector<std::string>& arguments, bool activateIt) {
  // Logged before the lookup, so every request counts. A match on bundlePath returns the lowest
  // such pid; otherwise nextOpen is returned and programs stays unchanged. An empty path matches
  // nothing.
  opened.push_back({bundlePath, arguments, activateIt});
  for (const auto& p : runningPrograms())
    if (!bundlePath.empty() && p.bundlePath == bundlePath) {
      if (activateIt) activate(p.pid);
      return {true, p.pid, true, {}};
    }
  return nextOpen;
}

bool FakeWorkspace::activate(pid_t pid) {
  activated.push_back(pid);
  return isRunning(pid);
}

bool FakeWorkspace::isRunning(pid_t pid) {
  return std::any_of(programs.begin(), programs.end(), [pid](const auto& p) { return p.pid == pid; });
}

}  // namespace tovrin::desktop
