#include "AccessibilityPermission.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "InputHelperAccessibility.h"
#include "InstallationRunning.h"
#include "desktop/windowSystem.h"
#include "desktop/workspace.h"
#include "files/files.h"

namespace tovrin::installer {

namespace {

// The restart never activates anything, so its workspace needs no windows.
class NoWindows final : public desktop::WindowSystem {
 public:
  std::vector<desktop::WindowInfo> windows() override { return {}; }
  std::vector<desktop::Screen> screens() override { return {}; }
  bool activateWindow(std::int64_t) override { return false; }
  std::optional<std::int64_t> activeWindow() override { return std::nullopt; }
};

std::string canonical(const std::string& path) {
  return files::standardizePath(files::resolveSymlinks(path));
}

// The pid in the status file, when it holds one.
std::optional<pid_t> statusPid(const std::string& statusPath) {
  const std::optional<std::string> text = files::readFile(statusPath);
  if (!text) return std::nullopt;
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto pid = j.find("pid");
  if (pid == j.end() || !pid->is_number_integer()) return std::nullopt;
  const std::int64_t v = pid->get<std::int64_t>();
  if (v <= 0 || v > INT32_MAX) return std::nullopt;
  return pid_t(v);
}

// Whether the program runs from the bundle folder `bundle` (canonical). One whose executable
// was replaced on disk while it runs is still that bundle's program.
bool runsFrom(const desktop::RunningProgram& p, const std::string& bundle) {
  return !p.bundlePath.empty() && canonical(p.bundlePath) == bundle;
}

bool trustedFor(desktop::Workspace& ws, const std::string& home, const std::string& statusPath,
                const std::string& app) {
  if (!handoff::InputHelperAccessibility::trusted(home)) return false;
  auto pid = statusPid(statusPath);
  if (!pid) return false;
  auto writer = ws.program(*pid);
  return writer && runsFrom(*writer, canonical(app));
}

}  // namespace

const std::string& AccessibilityPermission::requestLine() {
  static const std::string line = "{\"op\":\"requestAccessibility\"}\n";
  return line;
}

AccessibilityPermission::AccessibilityPermission() : AccessibilityPermission(files::homeDir()) {}

AccessibilityPermission::AccessibilityPermission(std::string homeDirectory)
    : AccessibilityPermission(std::move(homeDirectory), Services{}) {}

AccessibilityPermission::AccessibilityPermission(std::string homeDirectory, Services services)
    : home_(std::move(homeDirectory)),
      clock_(services.clock ? *services.clock : ui::systemClock()),
      workspace_(services.workspace),
      helperIdentifier_(std::move(services.helperIdentifier)) {
  while (home_.size() > 1 && home_.back() == '/') home_.pop_back();
  appURL_ = handoff::InputHelperAccessibility::appURL(home_);
  statusURL_ = handoff::InputHelperAccessibility::statusURL(home_);
  socketURL_ = files::supportDir(home_) + "/input.sock";
  if (!workspace_) {
    static NoWindows noWindows;
    ownWorkspace_ = std::make_shared<desktop::SystemWorkspace>(noWindows);
    workspace_ = ownWorkspace_.get();
  }
}

AccessibilityPermission::~AccessibilityPermission() = default;

ui::Task<bool> AccessibilityPermission::restartHelper() {
  // Everything the steps need is copied first: the permission may be gone before they end.
  const std::string home = home_, app = appURL_, status = statusURL_;
  desktop::Workspace* ws = workspace_;
  std::shared_ptr<desktop::Workspace> keep = ownWorkspace_;
  ui::Clock& clock = clock_;
  const std::string identifier = helperIdentifier_;

  // A helper serves the support folder of the home it was started with; its status file names
  // the one that does. Helpers of other homes (other sessions, tests) are none of ours.
  const std::optional<pid_t> serving = statusPid(status);
  const std::string ownSupport = canonical(files::supportDir(home));
  // A status file left by whichever helper ran before can never be read as the answer.
  ::unlink(status.c_str());

  const std::string own = canonical(app);
  // (Awaiters are named locals: GCC 12 mishandles temporaries inside co_await expressions.)
  auto collect = ui::runOffMainThread([ws, keep, own, identifier, serving, ownSupport] {
    auto servesThisHome = [&](const desktop::RunningProgram& p) {
      if (p.pid == serving) return true;
      auto home = ws->environmentVariable(p.pid, "HOME");
      return home && !home->empty() && canonical(files::supportDir(*home)) == ownSupport;
    };
    std::vector<pid_t> pids;
    for (const auto& p : ws->runningPrograms()) {
      if (p.bundleIdentifier != identifier) continue;
      const bool here = runsFrom(p, own);
      // Kept: the helper at its place, unless an install replaced its executable (then the
      // old one is ended so that the new one runs). Ended: a copy from anywhere else that
      // serves this home.
      if (here ? !p.executableReplaced : !servesThisHome(p)) continue;
      ws->terminate(p.pid);
      pids.push_back(p.pid);
    }
    return pids;
  });
  std::vector<pid_t> asked = co_await collect;

  for (int check = 0; check < kTerminationChecks && !asked.empty(); ++check) {
    bool anyLeft = false;
    for (pid_t pid : asked)
      if (ws->isRunning(pid)) anyLeft = true;
    if (!anyLeft) break;
    co_await ui::sleep(clock, kTerminationCheckInterval_s);
  }

  auto open = ui::runOffMainThread([ws, keep, app] { return ws->open(app, {}, /*activate=*/false); });
  desktop::OpenResult opened = co_await open;
  if (!opened.ok) throw LaunchError(opened.error.empty() ? "cannot open " + app : opened.error);
  co_return trustedFor(*ws, home, status, app);
}

void AccessibilityPermission::requestAccessibility() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (socketURL_.size() + 1 > kMaxSocketPathBytes || socketURL_.size() + 1 > sizeof addr.sun_path) {
    ::close(fd);
    return;
  }
  std::memcpy(addr.sun_path, socketURL_.c_str(), socketURL_.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return;
  }
  // One write; a short write is not retried. A peer that closed early raises no SIGPIPE.
  const std::string& line = requestLine();
  ssize_t n = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  (void)n;
  ::close(fd);
}

bool AccessibilityPermission::isTrustedNow() const {
  return trustedFor(*workspace_, home_, statusURL_, appURL_);
}

ui::Task<bool> AccessibilityPermission::isTrusted() {
  const std::string home = home_, status = statusURL_, app = appURL_;
  desktop::Workspace* ws = workspace_;
  std::shared_ptr<desktop::Workspace> keep = ownWorkspace_;
  auto read = ui::runOffMainThread([ws, keep, home, status, app] { return trustedFor(*ws, home, status, app); });
  bool trusted = co_await read;
  co_return trusted;
}

}  // namespace tovrin::installer
