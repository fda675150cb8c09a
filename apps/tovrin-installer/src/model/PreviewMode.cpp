/*
 * Turns a `--preview` argument into a view model that starts on the chosen screen. previewName()
 * extracts the name, rowFor() maps it to a starting screen, state and permission, and
 * makePreviewViewModel() combines that row with fakes for the runner, the checks and the
 * accessibility permission. The timed fakes run on the same clock, taken from the environment or
 * else the system.
 */
#include "PreviewMode.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "ui/Localization.h"

namespace tovrin::installer {

const std::vector<std::string>& previewNames() {
  // Feeds the error message, while rowFor() decides what is accepted; a new name has to go into
  // both, or it works unlisted or is listed but refused.
  static const std::vector<std::string> names = {
      "welcome",  "blocked",       "uninstall", "agents",  "installing", "uninstalling", "accessibility",
      "accessibility-ready", "installed", "uninstalled", "failed", "multicam", "onboarding"};
  return names;
}

// The first `--preview` wins, and the next argument is taken whatever it looks like: `--preview
// --verbose` gives "--verbose", which is then rejected as unknown.
std::optional<std::string> previewName(const QStringList& arguments) {
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != QStringLiteral("--preview")) continue;
    if (i + 1 >= arguments.size()) return std::string("welcome");
    return arguments[i + 1].toStdString();
  }
  return std::nullopt;
}

std::string unknownPreviewMessage(const std::string& name) {
  std::string list;
  for (const auto& n : previewNames()) {
    if (!list.empty()) list += ", ";
    list += n;
  }
  return "Unknown screen " + name + ". Screens: " + list + "\n";
}

QString previewFailureText() {
  return QStringLiteral(
      "==> runtime installed -> /Users/you/Library/Application Support/Tovrin/runtime\n"
      "==> daemon running - starts automatically at login\n"
      "Error: Adobe's plugin installer exited with status 1 while installing com.tovrin.premiere.ccx");
}

PreviewFailure::PreviewFailure(const QString& message) : std::runtime_error(message.toStdString()) {}

PreviewRunner::PreviewRunner(ui::Clock& clock, std::optional<QString> failure)
    : clock_(clock), failure_(std::move(failure)) {}

ui::Task<QString> PreviewRunner::wait() {
  // Copied into the coroutine before the sleep, so nothing is read from the runner after resuming.
  std::optional<QString> failure = failure_;
  co_await ui::sleep(clock_, kDelay_s);
  if (failure) throw PreviewFailure(*failure);
  co_return QString();
}
ui::Task<QString> PreviewRunner::install(AgentHostSet) { return wait(); }
ui::Task<QString> PreviewRunner::uninstall() { return wait(); }

PreviewAccessibility::PreviewAccessibility(ui::Clock& clock, bool grantedAtStart)
    : clock_(clock), grantedAtStart_(grantedAtStart) {}

ui::Task<bool> PreviewAccessibility::restartHelper() { return ui::ready(grantedAtStart_); }
// Asking again restarts the delay.
void PreviewAccessibility::requestAccessibility() { promptedAt_ = clock_.now(); }
ui::Task<bool> PreviewAccessibility::isTrusted() {
  if (!promptedAt_) return ui::ready(grantedAtStart_);
  // Once asked, grantedAtStart_ no longer counts. Asked at 10.0, the answer is still false at 12.0
  // and true at 12.1.
  return ui::ready(clock_.now() - *promptedAt_ > kGrantAfter_s);
}

namespace {
struct Row {
  InstallerScreen screen;
  InstallationState state;
  std::optional<bool> granted;
};
// "blocked" and "uninstall" share the welcome row; makePreviewViewModel() tells them apart by a
// failed check and by the open uninstall confirmation.
std::optional<Row> rowFor(const std::string& name) {
  using S = InstallerScreen;
  using St = InstallationState;
  if (name == "welcome" || name == "blocked" || name == "uninstall") return Row{S::welcome, St::idle(), {}};
  if (name == "agents") return Row{S::selectAgents, St::idle(), {}};
  if (name == "installing") return Row{S::running, St::installing(), {}};
  if (name == "uninstalling") return Row{S::running, St::uninstalling(), {}};
  if (name == "accessibility") return Row{S::accessibility, St::installed({}), false};
  if (name == "accessibility-ready") return Row{S::accessibility, St::installed({}), true};
  if (name == "installed") return Row{S::result, St::installed({}), {}};
  if (name == "uninstalled") return Row{S::result, St::uninstalled({}), {}};
  if (name == "failed") return Row{S::result, St::failed(previewFailureText()), {}};
  if (name == "multicam") return Row{S::multicamSetup, St::installed({}), {}};
  if (name == "onboarding") return Row{S::onboarding, St::installed({}), {}};
  return std::nullopt;
}
}  // namespace

std::unique_ptr<InstallerViewModel> makePreviewViewModel(const std::string& name, QString version,
                                                         InstallerViewModel::Environment environment,
                                                         std::optional<AgentHostSet> detectedHosts) {
  auto row = rowFor(name);
  if (!row) return nullptr;
  // Refers to the clock itself, not to the environment's pointer, so it stays valid when
  // environment is moved below.
  ui::Clock& clock = environment.clock ? *environment.clock : ui::systemClock();
  std::optional<QString> failure;
  // The same text is both the starting state and the runner's error, so running again from the
  // failed screen fails alike after the delay. Other names get a runner that succeeds.
  if (name == "failed") failure = previewFailureText();
  std::vector<CompatibilityCheck> checks;
  if (name == "blocked")
    checks.push_back({QStringLiteral("upia"), QStringLiteral("Adobe plugin installer"),
                      QStringLiteral("Install or update Adobe Creative Cloud Desktop first."),
                      CompatibilityCheck::Level::failed, true});
  environment.preview = true;
  auto model = std::make_unique<InstallerViewModel>(
      std::make_unique<PreviewRunner>(clock, failure), std::make_unique<PreviewChecker>(checks),
      std::make_unique<PreviewAccessibility>(clock, name == "accessibility-ready"),
      detectedHosts ? *detectedHosts : detectedAgentHosts(), std::move(version), row->screen,
      row->state, row->granted, std::move(environment));
  if (name == "uninstall") model->setConfirmingUninstall(true);
  return model;
}

std::unique_ptr<InstallerViewModel> previewViewModel(const QStringList& arguments, QString version,
                                                     InstallerViewModel::Environment environment) {
  auto name = previewName(arguments);
  if (!name) return nullptr;
  // Checked here so that a null result means just one thing to the caller: no `--preview` was
  // given.
  if (!rowFor(*name)) {
    const std::string message = unknownPreviewMessage(*name);
    // Written straight to the descriptor because std::_Exit runs no exit handlers or static
    // destructors, and buffered text could be lost.
    ssize_t n = ::write(STDERR_FILENO, message.data(), message.size());
    (void)n;
    std::_Exit(2);
  }
  return makePreviewViewModel(*name, std::move(version), std::move(environment));
}

// Passes no hosts, so they come from detectedAgentHosts().
std::unique_ptr<InstallerViewModel> makePreviewViewModel(const std::string& name, QString version) {
  return makePreviewViewModel(name, std::move(version), InstallerViewModel::Environment{});
}

std::unique_ptr<InstallerViewModel> previewViewModel(const QStringList& arguments, QString version) {
  return previewViewModel(arguments, std::move(version), InstallerViewModel::Environment{});
}

}  // namespace tovrin::installer
