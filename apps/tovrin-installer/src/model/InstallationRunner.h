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

#include <string>
#include <vector>

#include "AgentHost.h"
#include "InstallationRunning.h"
#include "InstallerBundle.h"
#include "ui/Task.h"

namespace tovrin::installer {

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
