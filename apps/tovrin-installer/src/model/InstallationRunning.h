#pragma once
// What the view model asks of an installation runner (InstallationRunner runs the release's
// scripts; the preview and the tests have their own), and the errors the runners throw.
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

}  // namespace tovrin::installer
