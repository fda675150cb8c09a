#pragma once
// The installer window's single source of truth: which screen shows, where the install or
// uninstall stands, the compatibility results, the chosen agents and the accessibility
// permission; and the installer's actions (install, uninstall, ask for the permission and
// watch for it, what follows the result screen, try again). The work itself happens in the
// services (runner, checker, accessibility), the Claude Desktop hand-off model and the
// multi-camera setup, which it owns.
//
// Observing: each of the six published fields has its own change signal, and `changed(Field)`
// follows every one of them; both are emitted on every assignment, also of an equal value, in
// the order the actions assign.
//
// Main thread only. Every timing (the 0.3 s permission poll) runs on the given clock; the
// services' waits give the main thread back.
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AccessibilityPermission.h"
#include "AgentHost.h"
#include "ClaudeHandoff.h"
#include "CompatibilityCheck.h"
#include "InstallationRunning.h"
#include "MulticamSetup.h"
#include "WindowActivation.h"
#include "ui/Clock.h"
#include "ui/Task.h"

namespace tovrin::installer {

enum class InstallerScreen { welcome, selectAgents, running, accessibility, result, multicamSetup, onboarding };

// Where the install or uninstall stands. Equal by kind and text.
struct InstallationState {
  enum class Kind { installed, uninstalled, failed, idle, installing, uninstalling };
  Kind kind = Kind::idle;
  QString text;  // installed/uninstalled: the script's trimmed output; failed: the message

  static InstallationState installed(QString output) { return {Kind::installed, std::move(output)}; }
  static InstallationState uninstalled(QString output) { return {Kind::uninstalled, std::move(output)}; }
  static InstallationState failed(QString message) { return {Kind::failed, std::move(message)}; }
  static InstallationState idle() { return {Kind::idle, {}}; }
  static InstallationState installing() { return {Kind::installing, {}}; }
  static InstallationState uninstalling() { return {Kind::uninstalling, {}}; }

  // installing or uninstalling.
  bool busy() const { return kind == Kind::installing || kind == Kind::uninstalling; }
  bool operator==(const InstallationState&) const = default;
};

class InstallerViewModel : public QObject {
  Q_OBJECT

 public:
  enum class Field { selectedHosts, checks, state, screen, accessibilityGranted, confirmingUninstall };
  Q_ENUM(Field)

  static constexpr double kAccessibilityPollInterval_s = 0.3;

  // What the view model stands on besides its three services. Empty members take the real
  // ones: the system clock, the current user's home folder, a ClaudeHandoff and a
  // MulticamSetup on this process's desktop; without a window activation no window is brought
  // back after the grant.
  struct Environment {
    ui::Clock* clock = nullptr;
    std::string homeDirectory;
    std::unique_ptr<handoff::ClaudeHandoff> claudeHandoff;  // its archive is set by the model
    std::unique_ptr<MulticamSetup> multicamSetup;
    std::shared_ptr<WindowActivation> windowActivation;  // the window to bring back after the grant
    bool preview = false;                          // made by the preview mode
  };

  InstallerViewModel(std::unique_ptr<InstallationRunning> runner,
                     std::unique_ptr<CompatibilityChecking> checker,
                     std::unique_ptr<AccessibilityGranting> accessibility,
                     AgentHostSet detectedHosts, QString version, InstallerScreen screen,
                     InstallationState state, std::optional<bool> accessibilityGranted,
                     Environment environment, QObject* parent = nullptr);
  // With the real environment.
  InstallerViewModel(std::unique_ptr<InstallationRunning> runner,
                     std::unique_ptr<CompatibilityChecking> checker,
                     std::unique_ptr<AccessibilityGranting> accessibility,
                     AgentHostSet detectedHosts, QString version, InstallerScreen screen,
                     InstallationState state, std::optional<bool> accessibilityGranted);
  ~InstallerViewModel() override;

  // Published fields.
  const AgentHostSet& selectedHosts() const { return selectedHosts_; }
  const std::vector<CompatibilityCheck>& checks() const { return checks_; }
  const InstallationState& state() const { return state_; }
  InstallerScreen screen() const { return screen_; }
  const std::optional<bool>& accessibilityGranted() const { return accessibilityGranted_; }
  bool confirmingUninstall() const { return confirmingUninstall_; }

  // Assignments the screens make: the agent screen edits the selection; the welcome screen
  // runs the checks again and opens the uninstall confirmation; the screens move between
  // welcome and selectAgents, from accessibility to result, from multicamSetup to onboarding.
  void setSelectedHosts(AgentHostSet hosts);
  void setChecks(std::vector<CompatibilityCheck> checks);
  void setScreen(InstallerScreen screen);
  void setConfirmingUninstall(bool confirming);
  // setChecks(checker().checks()).
  void runChecksAgain();

  // Owned parts and fixed values.
  handoff::ClaudeHandoff& claudeHandoff() { return *claudeHandoff_; }
  MulticamSetup& multicamSetup() { return *multicamSetup_; }
  const AgentHostSet& detectedHosts() const { return detectedHosts_; }
  const QString& version() const { return version_; }
  InstallationRunning& runner() { return *runner_; }
  CompatibilityChecking& checker() { return *checker_; }
  AccessibilityGranting& accessibility() { return *accessibility_; }
  ui::Clock& clock() { return clock_; }
  const std::string& homeDirectory() const { return home_; }
  // Made by the preview mode (its installing/uninstalling screens have no script behind them,
  // so a quit guard should not wait for them).
  bool isPreview() const { return preview_; }

  // Derived values.
  std::vector<CompatibilityCheck> requiredFailures() const;  // required and failed
  std::vector<CompatibilityCheck> otherIssues() const;       // not required, not passed
  bool canInstall() const;  // hosts chosen, not busy, no required failure

  // The reason the helper could not be restarted after the last install, when it could not
  // (the permission can then not come; the accessibility screen may say so). Empty otherwise.
  const QString& helperRestartError() const { return helperRestartError_; }
  // Whether the permission poll runs.
  bool accessibilityPolling() const { return pollTimer_.active(); }
  // Whether showNextStep() is under way (a second one while it is does nothing).
  bool showingNextStep() const { return nextStepInFlight_; }

  // Actions.
  // Starts an install of the selected hosts when canInstall(); else nothing.
  void install();
  // Closes the confirmation; starts an uninstall unless a script runs.
  void uninstall();
  // Asks the helper for the permission, checks once and, until granted, every 0.3 s.
  void requestAccessibility();
  void startAccessibilityPolling();
  // After the result screen: onboarding when no installation lacks multi-camera shortcuts,
  // else multicamSetup.
  ui::Task<void> showNextStep();
  // Back to idle, on welcome (after an uninstall) or selectAgents (after an install).
  void retry();

 signals:
  void selectedHostsChanged();
  void checksChanged();
  void stateChanged();
  void screenChanged();
  void accessibilityGrantedChanged();
  void confirmingUninstallChanged();
  void changed(tovrin::installer::InstallerViewModel::Field field);
  void helperRestartErrorChanged();

 private:
  enum class LastAction { install, uninstall };

  ui::Task<void> runInstall(AgentHostSet hosts);
  ui::Task<void> runUninstall();
  ui::Task<void> checkTrustedOnce();
  ui::Task<void> pollTick();
  void grantedSteps();
  void stopPolling();
  void setState(InstallationState state);
  void setAccessibilityGranted(std::optional<bool> granted);
  void announce(Field field);

  AgentHostSet selectedHosts_;
  std::vector<CompatibilityCheck> checks_;
  InstallationState state_;
  InstallerScreen screen_;
  std::optional<bool> accessibilityGranted_;
  bool confirmingUninstall_ = false;

  ui::Clock& clock_;
  std::string home_;
  std::unique_ptr<handoff::ClaudeHandoff> claudeHandoff_;
  std::unique_ptr<MulticamSetup> multicamSetup_;
  AgentHostSet detectedHosts_;
  QString version_;
  std::unique_ptr<InstallationRunning> runner_;
  std::unique_ptr<CompatibilityChecking> checker_;
  std::unique_ptr<AccessibilityGranting> accessibility_;
  ui::ScopedTimer pollTimer_;
  bool accessibilityCheckInFlight_ = false;
  LastAction lastAction_ = LastAction::install;
  std::shared_ptr<WindowActivation> windowActivation_;
  bool preview_ = false;
  QString helperRestartError_;
  bool nextStepInFlight_ = false;
};

}  // namespace tovrin::installer

Q_DECLARE_METATYPE(tovrin::installer::InstallerViewModel::Field)
