/*
 * Drives the installer window as a set of states: an action assigns fields through setters that
 * emit signals, and long work goes on in coroutines that later set the next state and screen. A
 * successful install leads to the accessibility screen, a failed one or an uninstall to the
 * result. Asking for the permission checks once and then polls until grantedSteps() ends the poll.
 * The member coroutines hold a QPointer to the model and stop if it was destroyed during a wait,
 * so no member may be touched between a wait and that check.
 */
#include "InstallerViewModel.h"

#include <QPointer>
#include <QUrl>

#include "ClaudeDesktopArchive.h"
#include "files/files.h"

namespace tovrin::installer {

namespace {
// Whether the helper is trusted now; a check that fails counts as not trusted.
ui::Task<bool> trustedNow(AccessibilityGranting& accessibility) {
  try {
    co_return co_await accessibility.isTrusted();
  } catch (const std::exception&) {
    co_return false;
  }
}

std::optional<QUrl> archiveUrl(const std::string& home) {
  if (auto p = ClaudeDesktopArchive::path(home)) return QUrl::fromLocalFile(QString::fromStdString(*p));
  return std::nullopt;
}
}  // namespace

// Members are initialised in the order the header declares them. selectedHosts_ therefore copies
// detectedHosts before detectedHosts_ moves it away, and the selection starts with all detected
// hosts; swapping the two declarations would copy a moved-from set.
InstallerViewModel::InstallerViewModel(std::unique_ptr<InstallationRunning> runner,
                                       std::unique_ptr<CompatibilityChecking> checker,
                                       std::unique_ptr<AccessibilityGranting> accessibility,
                                       AgentHostSet detectedHosts, QString version,
                                       InstallerScreen screen, InstallationState state,
                                       std::optional<bool> accessibilityGranted,
                                       Environment environment, QObject* parent)
    : QObject(parent),
      selectedHosts_(detectedHosts),
      state_(std::move(state)),
      screen_(screen),
      accessibilityGranted_(accessibilityGranted),
      clock_(environment.clock ? *environment.clock : ui::systemClock()),
      home_(environment.homeDirectory.empty() ? files::homeDir() : environment.homeDirectory),
      claudeHandoff_(std::move(environment.claudeHandoff)),
      multicamSetup_(std::move(environment.multicamSetup)),
      detectedHosts_(std::move(detectedHosts)),
      version_(std::move(version)),
      runner_(std::move(runner)),
      checker_(std::move(checker)),
      accessibility_(std::move(accessibility)),
      windowActivation_(std::move(environment.windowActivation)),
      preview_(environment.preview) {
  // Registers the enum with Qt's type system, so changed(Field) can also travel through queued
  // connections.
  qRegisterMetaType<Field>();
  if (claudeHandoff_) claudeHandoff_->setClaudeDesktopArchive(archiveUrl(home_));
  else claudeHandoff_ = std::make_unique<handoff::ClaudeHandoff>(archiveUrl(home_));
  if (!multicamSetup_) multicamSetup_ = std::make_unique<MulticamSetup>();
  // Assigned directly and not through setChecks(), since nobody can be connected to the signals
  // yet.
  checks_ = checker_->checks();
}

InstallerViewModel::InstallerViewModel(std::unique_ptr<InstallationRunning> runner,
                                       std::unique_ptr<CompatibilityChecking> checker,
                                       std::unique_ptr<AccessibilityGranting> accessibility,
                                       AgentHostSet detectedHosts, QString version,
                                       InstallerScreen screen, InstallationState state,
                                       std::optional<bool> accessibilityGranted)
    : InstallerViewModel(std::move(runner), std::move(checker), std::move(accessibility),
                         std::move(detectedHosts), std::move(version), screen, std::move(state),
                         accessibilityGranted, Environment{}) {}

// Ends the poll before any member is torn down.
InstallerViewModel::~InstallerViewModel() { pollTimer_.cancel(); }

void InstallerViewModel::announce(Field field) {
  // There is no default case, so a compiler that checks enum switches can point out a new Field
  // that has no signal here.
  switch (field) {
    case Field::selectedHosts: emit selectedHostsChanged(); break;
    case Field::checks: emit checksChanged(); break;
    case Field::state: emit stateChanged(); break;
    case Field::screen: emit screenChanged(); break;
    case Field::accessibilityGranted: emit accessibilityGrantedChanged(); break;
    case Field::confirmingUninstall: emit confirmingUninstallChanged(); break;
  }
  emit changed(field);
}

void InstallerViewModel::setSelectedHosts(AgentHostSet hosts) {
  // As in the other setters, the value is stored before it is announced, so a slot that reads the
  // model sees the new one.
  selectedHosts_ = std::move(hosts);
  announce(Field::selectedHosts);
}
void InstallerViewModel::setChecks(std::vector<CompatibilityCheck> checks) {
  checks_ = std::move(checks);
  announce(Field::checks);
}
void InstallerViewModel::setScreen(InstallerScreen screen) {
  screen_ = screen;
  announce(Field::screen);
}
void InstallerViewModel::setConfirmingUninstall(bool confirming) {
  confirmingUninstall_ = confirming;
  announce(Field::confirmingUninstall);
}
void InstallerViewModel::setState(InstallationState state) {
  state_ = std::move(state);
  announce(Field::state);
}
void InstallerViewModel::setAccessibilityGranted(std::optional<bool> granted) {
  accessibilityGranted_ = granted;
  announce(Field::accessibilityGranted);
}
void InstallerViewModel::runChecksAgain() { setChecks(checker_->checks()); }

std::vector<CompatibilityCheck> InstallerViewModel::requiredFailures() const {
  std::vector<CompatibilityCheck> out;
  for (const auto& c : checks_)
    if (c.required && c.level == CompatibilityCheck::Level::failed) out.push_back(c);
  return out;
}

std::vector<CompatibilityCheck> InstallerViewModel::otherIssues() const {
  std::vector<CompatibilityCheck> out;
  // A required check that has not failed appears in neither list, whatever its level.
  for (const auto& c : checks_)
    if (!c.required && c.level != CompatibilityCheck::Level::passed) out.push_back(c);
  return out;
}

bool InstallerViewModel::canInstall() const {
  // One required failure blocks the install however many hosts are chosen; the entries of
  // otherIssues() never do.
  return !selectedHosts_.empty() && !state_.busy() && requiredFailures().empty();
}

void InstallerViewModel::stopPolling() { pollTimer_.cancel(); }

void InstallerViewModel::install() {
  if (!canInstall()) return;
  stopPolling();
  // Remembered now, while the user's window is still the one to return to; grantedSteps() brings
  // it back to the front.
  if (windowActivation_) windowActivation_->rememberActiveWindow();
  lastAction_ = LastAction::install;
  // Back to unknown, so an answer from an earlier install does not show during this one.
  setAccessibilityGranted(std::nullopt);
  // Set before the script starts, so from here on canInstall() and uninstall() turn down a second
  // run.
  setState(InstallationState::installing());
  setScreen(InstallerScreen::running);
  runInstall(selectedHosts_);  // runs on; its task ends by itself
}

ui::Task<void> InstallerViewModel::runInstall(AgentHostSet hosts) {
  QPointer<InstallerViewModel> self(this);
  QString output;
  std::optional<QString> failure;
  try {
    output = co_await runner_->install(std::move(hosts));
  } catch (const std::exception& e) {
    // Only noted here, because the model may be gone by now; the failure is handled after the
    // check of self.
    failure = describeError(e);
  }
  if (!self) co_return;
  if (failure) {
    self->setState(InstallationState::failed(*failure));
    self->setScreen(InstallerScreen::result);
    co_return;
  }
  // The script may just have built the archive for Claude Desktop.
  self->claudeHandoff_->setClaudeDesktopArchive(archiveUrl(self->home_));

  bool granted = false;
  QString restartError;
  try {
    granted = co_await self->accessibility_->restartHelper();
  } catch (const std::exception& e) {
    granted = false;  // not a failure of the install; the permission just cannot come yet
    restartError = describeError(e);
  }
  if (!self) co_return;
  // Assigned also when empty, so a restart that works wipes the reason left by an earlier install.
  self->helperRestartError_ = restartError;
  emit self->helperRestartErrorChanged();
  self->setAccessibilityGranted(granted);
  self->setState(InstallationState::installed(output));
  // The screen comes last, when the permission and the state it may show are already set.
  self->setScreen(InstallerScreen::accessibility);
}

void InstallerViewModel::uninstall() {
  // The confirmation closes even when a running script makes the next line refuse the uninstall.
  setConfirmingUninstall(false);
  if (state_.busy()) return;
  stopPolling();
  lastAction_ = LastAction::uninstall;
  setState(InstallationState::uninstalling());
  setScreen(InstallerScreen::running);
  runUninstall();
}

ui::Task<void> InstallerViewModel::runUninstall() {
  QPointer<InstallerViewModel> self(this);
  QString output;
  std::optional<QString> failure;
  try {
    output = co_await runner_->uninstall();
  } catch (const std::exception& e) {
    failure = describeError(e);
  }
  if (!self) co_return;
  self->setState(failure ? InstallationState::failed(*failure) : InstallationState::uninstalled(output));
  self->setScreen(InstallerScreen::result);
}

void InstallerViewModel::requestAccessibility() {
  accessibility_->requestAccessibility();
  // The task runs on by itself. Someone who already gave the permission goes on at once, without
  // waiting for a first poll.
  checkTrustedOnce();
}

ui::Task<void> InstallerViewModel::checkTrustedOnce() {
  QPointer<InstallerViewModel> self(this);
  const bool trusted = co_await trustedNow(*accessibility_);
  if (!self) co_return;
  if (trusted) self->grantedSteps();
  else self->startAccessibilityPolling();
}

void InstallerViewModel::startAccessibilityPolling() {
  // Asking again replaces the running poll, so presses of the button do not add up to several
  // timers.
  pollTimer_.cancel();
  QPointer<InstallerViewModel> self(this);
  pollTimer_ = clock_.scheduleRepeating(kAccessibilityPollInterval_s, [self] {
    if (self) self->pollTick();
  });
}

ui::Task<void> InstallerViewModel::pollTick() {
  // With a check that takes 1 s, the ticks at 0.3, 0.6 and 0.9 s after its start return here.
  if (accessibilityCheckInFlight_) co_return;  // a slow check is never doubled
  accessibilityCheckInFlight_ = true;
  QPointer<InstallerViewModel> self(this);
  // trustedNow() turns a failing check into false, so the flag below is still cleared and the next
  // tick tries again. An exception escaping here would leave the flag set and silence the poll.
  const bool trusted = co_await trustedNow(*accessibility_);
  if (!self) co_return;
  self->accessibilityCheckInFlight_ = false;
  if (trusted) self->grantedSteps();
}

void InstallerViewModel::grantedSteps() {
  setAccessibilityGranted(true);
  stopPolling();
  if (windowActivation_) windowActivation_->bringRememberedWindowToFront();
}

ui::Task<void> InstallerViewModel::showNextStep() {
  // Next stays pressable while the daemon is asked; a second press must not run a second
  // refresh whose late answer could move the screen back.
  if (nextStepInFlight_) co_return;
  nextStepInFlight_ = true;
  QPointer<InstallerViewModel> self(this);
  // pending() is read only after this refresh, so the choice of screen rests on its fresh result.
  co_await multicamSetup_->refresh();
  if (!self) co_return;
  // Cleared before the screen changes, so a slot of that signal already finds the step finished.
  self->nextStepInFlight_ = false;
  self->setScreen(self->multicamSetup_->pending().empty() ? InstallerScreen::onboarding
                                                          : InstallerScreen::multicamSetup);
}

void InstallerViewModel::retry() {
  // The idle state carries no text, so the old failure message goes with it. lastAction_ stays as
  // it was and picks the screen to return to.
  setState(InstallationState::idle());
  setScreen(lastAction_ == LastAction::uninstall ? InstallerScreen::welcome : InstallerScreen::selectAgents);
}

}  // namespace tovrin::installer
