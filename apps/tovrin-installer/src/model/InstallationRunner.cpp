/*
 * Turns an install or uninstall request into one run of a script and its outcome into a text or an
 * exception. install() and uninstall() both go through run(), which moves runBlocking() off the
 * main thread and awaits its text. runBlocking() checks the release's files first, then describes
 * the child process, runs it and judges how it ended. The runner keeps nothing between runs but
 * its bundle.
 */
#include "InstallationRunner.h"

#include "desktop/childProcess.h"
#include "files/files.h"

#include <algorithm>
#include <unistd.h>

namespace tovrin::installer {

QString describeError(const std::exception& error) { return QString::fromUtf8(error.what()); }

namespace {
QString missingText(const QString& name) {
  return QStringLiteral("The installer resource ") + name +
         QStringLiteral(" is missing. Download a complete Tovrin release.");
}
QString failedText(const QString& output) {
  return output.isEmpty() ? QStringLiteral("Tovrin installation failed.") : output;
}
}  // namespace

// The base class is initialised before the members, so the message is made while resource and
// output still hold their texts; the moves into the members come after it.
RunnerError::RunnerError(Kind kind, QString resource, std::int32_t status, QString output)
    : std::runtime_error(
          (kind == Kind::missingResource ? missingText(resource) : failedText(output)).toStdString()),
      kind_(kind),
      resource_(std::move(resource)),
      status_(status),
      output_(std::move(output)) {}

RunnerError RunnerError::missingResource(const QString& name) {
  return RunnerError(Kind::missingResource, name, 0, {});
}
RunnerError RunnerError::failed(std::int32_t status, const QString& output) {
  return RunnerError(Kind::failed, {}, status, output);
}
QString RunnerError::description() const {
  return kind_ == Kind::missingResource ? missingText(resource_) : failedText(output_);
}

InstallationRunner::InstallationRunner(InstallerBundle bundle) : bundle_(std::move(bundle)) {}

ui::Task<QString> InstallationRunner::install(AgentHostSet hosts) {
  return run("install", std::move(hosts));
}
// No hosts are needed here: runBlocking() reads them for "install" alone.
ui::Task<QString> InstallationRunner::uninstall() { return run("uninstall", {}); }

ui::Task<QString> InstallationRunner::run(std::string action, AgentHostSet hosts) {
  // The work gets copies: the runner may be gone before the script ends.
  // (Awaiters are named locals: GCC 12 mishandles temporaries inside co_await expressions.)
  auto work = ui::runOffMainThread(
      [bundle = bundle_, action = std::move(action), hosts = std::move(hosts)] {
        // The last two parameters keep their defaults, so the script gets the installer's own
        // environment and 0.25 s of quiet time.
        return runBlocking(bundle, action, hosts);
      });
  QString output = co_await work;
  co_return output;
}

std::string InstallationRunner::agentTargets(const AgentHostSet& hosts) {
  std::vector<std::string> names;
  for (AgentHost h : hosts) names.push_back(rawValue(h));
  // Sorting makes the text independent of the set's own order: vscode and codex give
  // "codex,vscode".
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) {
    // The comma goes in front of each name but the first, so one host gives its bare name and no
    // host gives "".
    if (!joined.empty()) joined += ',';
    joined += n;
  }
  return joined;
}

QString InstallationRunner::runBlocking(const InstallerBundle& bundle, const std::string& action,
                                        const AgentHostSet& hosts,
                                        std::vector<std::string> environment, double quietGrace_s) {
  auto release = bundle.releaseFolder();
  // releaseFolder() only builds the path from the resource folder. A release folder that is absent
  // from the disk is noticed by the runtime test below.
  if (!release) throw RunnerError::missingResource(QStringLiteral("TovrinRelease"));
  const std::string runtime = *release + "/dist-runtime/bin/node";
  const std::string script = *release + "/scripts/" + action + ".mjs";
  // Both tests are needed: access() with X_OK also succeeds on a folder that may be entered.
  if (!files::isRegularFile(runtime) || ::access(runtime.c_str(), X_OK) != 0)
    throw RunnerError::missingResource(QStringLiteral("private Node runtime"));
  if (!files::exists(script))
    throw RunnerError::missingResource(QString::fromStdString(action) + QStringLiteral(".mjs"));

  desktop::ChildOptions child;
  child.executable = runtime;
  // The child works in the release folder, so a relative script path would be looked up from there
  // and missed; hence the absolute one.
  child.arguments = {files::absolutePath(script)};
  if (action == "install")
    child.arguments.insert(child.arguments.end(), {"--skip-build", "--skip-reveal", "--require-complete"});
  child.workingDirectory = *release;
  // The scripts get the installer's own environment: the same user with the same trust, so a
  // variable such as NODE_OPTIONS reaching the private runtime gives nobody anything new.
  child.environment = environment.empty() ? desktop::currentEnvironment() : std::move(environment);
  if (action == "install")
    child.environment = desktop::withVariable(std::move(child.environment), "TOVRIN_AGENT_TARGETS",
                                              agentTargets(hosts));
  child.quietGrace_s = quietGrace_s;

  desktop::ChildResult r = desktop::runChild(child);
  // A child that never started has no exit status or output to report, so this is a LaunchError
  // and not a RunnerError.
  if (!r.launched) throw LaunchError(r.launchError);
  // Trimmed in place (a second copy of a large output costs its pages again).
  QString text = QString::fromUtf8(r.output.data(), qsizetype(r.output.size()));
  r.output = std::string();
  text = std::move(text).trimmed();
  // Success may return an empty text. Otherwise exit status 2 is reported as 2, an end by signal 9
  // as 9, and an end with neither as -1.
  if (r.exited && r.exitStatus == 0) return text;
  // A script ended by a signal reports the signal's number, never 0.
  const std::int32_t status = r.exited ? r.exitStatus : (r.signal != 0 ? r.signal : -1);
  throw RunnerError::failed(status, text);
}

}  // namespace tovrin::installer
