#pragma once
// Preview mode: the installer started on any of its screens with fakes in place of the
// scripts, the input helper and the compatibility checks (`--preview <name>` anywhere among
// the arguments; `--preview` last means "welcome"). The host detection, the install-state
// reader, the Claude Desktop hand-off and the multi-camera setup stay real.
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InstallerViewModel.h"

namespace tovrin::installer {

// The thirteen names, in the order the error message lists them.
const std::vector<std::string>& previewNames();

// "--preview" and the name after it: none without "--preview"; the name as given otherwise
// ("welcome" when "--preview" is last), known or not.
std::optional<std::string> previewName(const QStringList& arguments);
// "Unknown screen <name>. Screens: welcome, blocked, ..., onboarding\n".
std::string unknownPreviewMessage(const std::string& name);

// The three lines of the "failed" preview, joined by "\n", no final line feed.
QString previewFailureText();

// The fakes.
class PreviewFailure : public std::runtime_error {
 public:
  explicit PreviewFailure(const QString& message);
};

// Waits 3 s on the clock, then fails with `failure` when given, else returns "".
class PreviewRunner final : public InstallationRunning {
 public:
  PreviewRunner(ui::Clock& clock, std::optional<QString> failure);
  ui::Task<QString> install(AgentHostSet hosts) override;
  ui::Task<QString> uninstall() override;
  static constexpr double kDelay_s = 3.0;

 private:
  ui::Task<QString> wait();
  ui::Clock& clock_;
  std::optional<QString> failure_;
};

class PreviewChecker final : public CompatibilityChecking {
 public:
  explicit PreviewChecker(std::vector<CompatibilityCheck> checks) : checks_(std::move(checks)) {}
  std::vector<CompatibilityCheck> checks() override { return checks_; }

 private:
  std::vector<CompatibilityCheck> checks_;
};

// restartHelper(): grantedAtStart; requestAccessibility(): remembers now; isTrusted():
// grantedAtStart until asked, then whether more than 2 s passed since.
class PreviewAccessibility final : public AccessibilityGranting {
 public:
  PreviewAccessibility(ui::Clock& clock, bool grantedAtStart);
  ui::Task<bool> restartHelper() override;
  void requestAccessibility() override;
  ui::Task<bool> isTrusted() override;
  static constexpr double kGrantAfter_s = 2.0;

 private:
  ui::Clock& clock_;
  bool grantedAtStart_;
  std::optional<double> promptedAt_;
};

// The view model for a known preview name (see previewNames()), with the fakes, the detected
// hosts and `version`. `environment` as for InstallerViewModel (its preview flag is set).
// Returns null for an unknown name.
std::unique_ptr<InstallerViewModel> makePreviewViewModel(
    const std::string& name, QString version, InstallerViewModel::Environment environment,
    std::optional<AgentHostSet> detectedHosts = std::nullopt);

// The same on the real environment.
std::unique_ptr<InstallerViewModel> makePreviewViewModel(const std::string& name, QString version);

// The start-up's entry: null without "--preview"; for an unknown name writes
// unknownPreviewMessage() to standard error and ends the process with status 2.
std::unique_ptr<InstallerViewModel> previewViewModel(const QStringList& arguments,
                                                     QString version,
                                                     InstallerViewModel::Environment environment);
std::unique_ptr<InstallerViewModel> previewViewModel(const QStringList& arguments, QString version);

}  // namespace tovrin::installer
