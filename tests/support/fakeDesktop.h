#pragma once
// In-memory window system and workspace for unit tests: they return what the test put in and
// record what was asked of them.
#include <string>
#include <vector>

#include "desktop/windowSystem.h"
#include "desktop/workspace.h"

namespace tovrin::desktop {

// A complete window-list entry, for building fake lists.
inline WindowInfo fakeWindow(std::int64_t number, pid_t pid, std::int64_t layer, Rect frame) {
  WindowInfo w;
  w.number = number;
  w.frameWindow = std::uint32_t(number + 1);
  w.pid = pid;
  w.layer = layer;
  w.frame = frame;
  return w;
}

class FakeWindowSystem final : public WindowSystem {
 public:
  std::vector<WindowInfo> windowList;  // front to back
  std::vector<Screen> screenList;
  std::optional<std::int64_t> active;
  std::vector<std::int64_t> activated;  // every activateWindow() request
  int windowReads = 0;                  // windows() calls

  std::vector<WindowInfo> windows() override { ++windowReads; return windowList; }
  std::vector<Screen> screens() override { return screenList; }
  bool activateWindow(std::int64_t number) override {
    activated.push_back(number);
    active = number;
    return true;
  }
  std::optional<std::int64_t> activeWindow() override { return active; }
};

class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningProgram> programs;   // returned sorted by pid
  std::vector<pid_t> terminated;
  std::vector<pid_t> activated;
  struct OpenCall {
    std::string bundlePath;
    std::vector<std::string> arguments;
    bool activate = false;
  };
  std::vector<OpenCall> opened;
  OpenResult nextOpen{true, 4242, false, {}};

  std::vector<RunningProgram> runningPrograms() override;
  bool terminate(pid_t pid) override;
  OpenResult open(const std::string& bundlePath, const std::vector<std::string>& arguments,
                  bool activate) override;
  bool activate(pid_t pid) override;
  bool isRunning(pid_t pid) override;
};

}  // namespace tovrin::desktop
