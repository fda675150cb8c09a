#pragma once
// Runs the release's install or uninstall script with the release's private Node runtime and
// hands back its combined output, trimmed, or an error whose description is the text the user
// sees.
//
//   runtime:     <Resources>/TovrinRelease/dist-runtime/bin/node   (an executable file)
//   script:      <Resources>/TovrinRelease/scripts/<action>.mjs
//   arguments:   install: <script> --skip-build --skip-reveal --require-complete
//                uninstall: <script>
//   folder:      <Resources>/TovrinRelease
//   environment: ours; for install TOVRIN_AGENT_TARGETS = the hosts' raw names, sorted, joined
//                by ","
//
// Standard output and error share one pipe; invalid UTF-8 becomes U+FFFD. Only exit status 0
// is success. There is no time-out: a script that never ends keeps the call waiting, off the
// main thread. Reading stops once the script has exited and the pipe has been quiet for a
// moment, so a background service the script started with the pipe still open never keeps the
// installer waiting.
#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

#include "AgentHost.h"
#include "InstallerBundle.h"
#include "ui/Task.h"

namespace tovrin::installer {

// The description of any error the installer's services throw: what() as UTF-8.
QString describeError(const std::exception& error);

class InstallationRunning {
 public:
  virtual ~InstallationRunning() = default;
  // The install script's trimmed output; throws when it fails.
  virtual ui::Task<QString> install(AgentHostSet hosts) = 0;
  // The uninstall script's trimmed output; throws when it fails.
  virtual ui::Task<QString> uninstall() = 0;
};

class RunnerError : public std::runtime_error {
 public:
  enum class Kind { missingResource, failed };
  static RunnerError missingResource(const QString& name);
  static RunnerError failed(std::int32_t status, const QString& output);

  Kind kind() const { return kind_; }
  const QString& resourceName() const { return resource_; }
  std::int32_t status() const { return status_; }
  const QString& output() const { return output_; }
  // missingResource: "The installer resource <name> is missing. Download a complete Tovrin
  // release."; failed: the output, or "Tovrin installation failed." when it is empty. The
  // status is never part of it. what() gives the same text in UTF-8.
  QString description() const;

 private:
  RunnerError(Kind kind, QString resource, std::int32_t status, QString output);
  Kind kind_;
  QString resource_;
  std::int32_t status_;
  QString output_;
};

// The script could not be started; the description says why.
class LaunchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class InstallationRunner final : public InstallationRunning {
 public:
  explicit InstallationRunner(InstallerBundle bundle);
  ui::Task<QString> install(AgentHostSet hosts) override;
  ui::Task<QString> uninstall() override;
  // Runs "<action>.mjs" off the main thread.
  ui::Task<QString> run(std::string action, AgentHostSet hosts);

  // The whole run on the calling thread, blocking: checks, start, read, wait, decode. Throws
  // RunnerError or LaunchError. `environment` is the environment to start from (ours when
  // empty); `quietGrace_s` how long the pipe must stay quiet after the script exited.
  static QString runBlocking(const InstallerBundle& bundle, const std::string& action,
                             const AgentHostSet& hosts,
                             std::vector<std::string> environment = {},
                             double quietGrace_s = 0.25);
  // "claude-desktop,codex,vscode" for those three hosts; "" for none.
  static std::string agentTargets(const AgentHostSet& hosts);

 private:
  InstallerBundle bundle_;
};

}  // namespace tovrin::installer
