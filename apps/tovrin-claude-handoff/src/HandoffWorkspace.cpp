/*
 * Carries out the hand-off's desktop requests: finding applications, launching them, passing them
 * URLs and revealing a file. Lookup and launch go to the desktop layer, while URLs and the folder
 * fallback start a program through spawnDetached() here, which checks the executable first. Reveal
 * prefers the file manager on the session bus.
 */
#include "HandoffWorkspace.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "desktop/workspace.h"

extern char** environ;

namespace tovrin::handoff {

bool spawnDetached(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string* error) {
  struct stat st{};
  // The regular file test is needed because a directory can pass the X_OK check too. stat()
  // follows symbolic links, so a link to a program is accepted.
  if (executable.empty() || ::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(executable.c_str(), X_OK) != 0) {
    if (error) *error = "cannot run " + executable;
    return false;
  }
  return desktop::spawnDetached(executable, arguments, error) > 0;
}

SystemHandoffWorkspace::SystemHandoffWorkspace(desktop::Workspace& workspace) : workspace_(workspace) {}
SystemHandoffWorkspace::SystemHandoffWorkspace(desktop::Workspace& workspace, std::vector<std::string> folders)
    : workspace_(workspace), folders_(std::move(folders)) {}

std::optional<desktop::Bundle> SystemHandoffWorkspace::findApplication(const std::string& identifier) {
  // $HOME is read at each lookup, like the system's own search.
  return desktop::findApplication(identifier, folders_ ? *folders_ : desktop::applicationFolders());
}

bool SystemHandoffWorkspace::launch(const desktop::Bundle& app) {
  return workspace_.open(app.path, {}, true).ok;
}

bool SystemHandoffWorkspace::openURLs(const desktop::Bundle& app, const std::vector<std::string>& urls) {
  return spawnDetached(app.executablePath(), urls);
}

bool SystemHandoffWorkspace::reveal(const std::string& path) {
  QFileInfo info(QString::fromStdString(path));
  if (path.empty() || !info.exists()) return false;
  // The file manager runs in its own working directory, so a relative path would mean nothing to
  // it.
  const QString absolute = info.absoluteFilePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    m << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // send() does not wait for a reply, so true means the message was queued, not that a window
    // appeared.
    if (bus.send(m)) return true;
  }
  // No file manager on the bus: its folder in whatever opens folders.
  return spawnDetached("/usr/bin/xdg-open", {info.absolutePath().toStdString()});
}

}  // namespace tovrin::handoff
