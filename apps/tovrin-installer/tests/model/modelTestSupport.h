#pragma once
// Fakes of the installer engine's services for tests on the virtual clock: a runner, a
// checker and an accessibility service whose answers the test sets and resolves when it
// chooses, and a scripted in-memory daemon.
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AccessibilityPermission.h"
#include "CompatibilityCheck.h"
#include "InstallationRunning.h"
#include "MulticamSetup.h"
#include "ui/Task.h"
#include "HandoffWorkspace.h"
#include "InstallerViewModel.h"
#include "fakeDesktop.h"

namespace tovrin::installer::test {

// Resolves after `delay_s` of the clock with the value, or throws `error`.
template <class T>
ui::Task<T> after(ui::Clock& clock, double delay_s, T value, std::optional<std::string> error = {}) {
  if (delay_s > 0) co_await ui::sleep(clock, delay_s);
  if (error) throw std::runtime_error(*error);
  co_return value;
}

class FakeRunner final : public InstallationRunning {
 public:
  explicit FakeRunner(ui::Clock& clock) : clock_(clock) {}
  double delay_s = 1.0;
  QString output = "done";
  std::optional<std::string> error;
  int installs = 0, uninstalls = 0;
  std::vector<AgentHostSet> hosts;

  ui::Task<QString> install(AgentHostSet h) override {
    ++installs;
    hosts.push_back(h);
    return after<QString>(clock_, delay_s, output, error);
  }
  ui::Task<QString> uninstall() override {
    ++uninstalls;
    return after<QString>(clock_, delay_s, output, error);
  }

 private:
  ui::Clock& clock_;
};

class FakeChecker final : public CompatibilityChecking {
 public:
  std::vector<CompatibilityCheck> result;
  int calls = 0;
  std::vector<CompatibilityCheck> checks() override {
    ++calls;
    return result;
  }
};

class FakeAccessibility final : public AccessibilityGranting {
 public:
  explicit FakeAccessibility(ui::Clock& clock) : clock_(clock) {}
  bool restartResult = false;
  std::optional<std::string> restartError;
  bool trusted = false;
  double trustedDelay_s = 0;
  int restarts = 0, requests = 0, checks = 0;
  std::vector<double> checkTimes;

  ui::Task<bool> restartHelper() override {
    ++restarts;
    return after<bool>(clock_, 0.5, restartResult, restartError);
  }
  void requestAccessibility() override { ++requests; }
  ui::Task<bool> isTrusted() override {
    ++checks;
    checkTimes.push_back(clock_.now());
    return trustedLater(trustedDelay_s);
  }

  ~FakeAccessibility() override { *alive_ = false; }

 private:
  // The answer as it is when the check ends (false when the fake is gone by then).
  ui::Task<bool> trustedLater(double d) {
    std::shared_ptr<bool> alive = alive_;
    if (d > 0) co_await ui::sleep(clock_, d);
    co_return *alive && trusted;
  }
  ui::Clock& clock_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A scripted daemon: replies per method in order (the last repeats), each after its delay.
class FakeDaemon final : public DaemonCalling {
 public:
  struct Reply {
    nlohmann::json result;            // the reply's result
    std::optional<std::string> error; // or a failure
    double delay_s = 0.05;
    Reply(nlohmann::json r = nlohmann::json::object(), double d = 0.05) : result(std::move(r)), delay_s(d) {}  // NOLINT
    static Reply failure(std::string message, double d = 0.05) {
      Reply r({}, d);
      r.error = std::move(message);
      return r;
    }
  };
  explicit FakeDaemon(ui::Clock& clock) : clock_(clock) {}
  std::map<std::string, std::vector<Reply>> replies;
  std::vector<std::pair<std::string, DaemonParams>> calls;
  std::vector<double> callTimes;

  // Starts every method's reply list from its first entry again.
  void rewind() { used_.clear(); }

  std::size_t count(const std::string& method) const {
    std::size_t n = 0;
    for (const auto& c : calls) n += c.first == method;
    return n;
  }

  ui::Task<nlohmann::json> call(const std::string& method, const DaemonParams& params) override {
    calls.emplace_back(method, params);
    callTimes.push_back(clock_.now());
    auto it = replies.find(method);
    if (it == replies.end() || it->second.empty())
      return after<nlohmann::json>(clock_, 0.05, {}, "unknown method " + method);
    std::size_t& used = used_[method];
    Reply r = it->second[std::min(used, it->second.size() - 1)];
    ++used;
    return after<nlohmann::json>(clock_, r.delay_s, r.result, r.error);
  }

 private:
  ui::Clock& clock_;
  std::map<std::string, std::size_t> used_;
};

inline nlohmann::json install(const std::string& name, const std::string& appPath, bool connected,
                              std::optional<nlohmann::json> missing) {
  nlohmann::json j = {{"name", name}, {"appPath", appPath}, {"channel", "release"}, {"connected", connected}};
  if (missing) j["missing"] = *missing;
  return j;
}
inline nlohmann::json notReady() { return {{"enable", true}, {"cameras", {1, 2}}}; }
inline nlohmann::json readyMissing() { return {{"enable", false}, {"cameras", nlohmann::json::array()}}; }

// A desktop that exists only in memory, on a virtual clock.
struct FakeDesktopSet {
  ui::VirtualClock clock;
  desktop::FakeWindowSystem windows;
  desktop::FakeWorkspace workspace;
  handoff::SystemHandoffWorkspace handoffWorkspace{workspace, std::vector<std::string>{}};
  glow::AppWindowTracker::Services services() { return {windows, workspace, clock}; }
};

inline std::unique_ptr<MulticamSetup> makeMulticam(FakeDesktopSet& d, std::shared_ptr<DaemonCalling> daemon) {
  return std::make_unique<MulticamSetup>(MulticamSetup::Services{std::move(daemon), d.services()});
}

// The view model's environment on the fake desktop, the given daemon and home folder.
inline InstallerViewModel::Environment fakeEnvironment(FakeDesktopSet& d, std::shared_ptr<DaemonCalling> daemon,
                                                       const std::string& home) {
  InstallerViewModel::Environment env;
  env.clock = &d.clock;
  env.homeDirectory = home;
  env.claudeHandoff = std::make_unique<handoff::ClaudeHandoff>(
      std::nullopt, handoff::ClaudeHandoff::Services{d.services(), d.handoffWorkspace});
  env.multicamSetup = makeMulticam(d, std::move(daemon));
  return env;
}

}  // namespace tovrin::installer::test
