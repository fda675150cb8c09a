#pragma once
// Shared pieces of the hand-off tests: a fake desktop with Claude Desktop's process and windows,
// and a fake of the hand-off's workspace that records what it was asked. The application and
// waits come from the one Qt test support.

#include <optional>
#include <string>
#include <vector>

#include "ClaudeDesktop.h"
#include "ClaudeHandoff.h"
#include "HandoffWorkspace.h"
#include "fakeDesktop.h"
#include "qtTestSupport.h"
#include "ui/Clock.h"

namespace tovrin::handoff::test {

class FakeHandoffWorkspace final : public HandoffWorkspace {
 public:
  std::optional<desktop::Bundle> installed;
  bool urlsSucceed = true;
  std::vector<std::string> launched;                              // bundle paths
  std::vector<std::pair<double, std::vector<std::string>>> urls;  // clock time, urls
  std::vector<std::string> revealed;
  ui::Clock* clock = nullptr;

  std::optional<desktop::Bundle> findApplication(const std::string& identifier) override {
    if (installed && installed->identifier == identifier) return installed;
    return std::nullopt;
  }
  bool launch(const desktop::Bundle& app) override {
    launched.push_back(app.path);
    return true;
  }
  bool openURLs(const desktop::Bundle&, const std::vector<std::string>& u) override {
    urls.push_back({clock ? clock->now() : 0, u});
    return urlsSucceed;
  }
  bool reveal(const std::string& path) override {
    revealed.push_back(path);
    return true;
  }
};

constexpr pid_t kClaudePid = 700, kOtherPid = 800;

// A desktop where Claude Desktop may run and show a window.
struct FakeDesktop {
  desktop::FakeWindowSystem windows;
  desktop::FakeWorkspace workspace;
  ui::VirtualClock clock;
  FakeHandoffWorkspace handoffWorkspace;

  FakeDesktop() {
    handoffWorkspace.clock = &clock;
    windows.screenList = {{"one", {0, 0, 1280, 800}, {0, 0, 1280, 800}}};
  }
  void install() {
    handoffWorkspace.installed = desktop::Bundle{"/Applications/Claude.app", ClaudeDesktop::bundleIdentifier, "1.0", "Claude"};
  }
  void run() {
    workspace.programs = {{kClaudePid, "/Applications/Claude.app/Contents/MacOS/Claude", "/Applications/Claude.app",
                           ClaudeDesktop::bundleIdentifier},
                          {kOtherPid, "/Applications/Files.app/Contents/MacOS/Files", "/Applications/Files.app",
                           "org.example.files"}};
  }
  // Claude's window at (400, 150), 700 × 520, behind whatever is listed before it.
  void showWindow() { windows.windowList.push_back(desktop::fakeWindow(11, kClaudePid, 0, {400, 150, 700, 520})); }
  ClaudeHandoff::Services services() { return {{windows, workspace, clock}, handoffWorkspace}; }
};

}  // namespace tovrin::handoff::test
