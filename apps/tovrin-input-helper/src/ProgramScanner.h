#pragma once
// The running programs for the shortcut path, read from /proc like the workspace's list (the
// same entries, ascending pid) but cheaper when asked again and again: a process id whose
// executable could not be read (a kernel thread, a zombie, another user's process) is looked
// at again only once a second while that id stays in use. Such a process cannot turn into a
// readable one except by exec from a kernel thread, and a freed id comes back only after the
// kernel's pid counter has wrapped, so the list stays what a full read would give. Readable
// processes are read on every call (exec changes what they run).
//
// One thread only (the socket thread).
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "desktop/workspace.h"

namespace tovrin::input {

class ProgramScanner {
 public:
  explicit ProgramScanner(std::string procRoot = "/proc", std::chrono::milliseconds recheck = std::chrono::seconds(1));
  std::vector<desktop::RunningProgram> runningPrograms();

 private:
  std::string procRoot_;
  std::chrono::milliseconds recheck_;
  // Process ids whose executable could not be read, and when that was last tried.
  std::unordered_map<pid_t, std::chrono::steady_clock::time_point> unreadable_;
};

}  // namespace tovrin::input
