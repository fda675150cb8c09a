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
  if (executable.empty() || ::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(executable.c_str(), X_OK) != 0) {
    if (error) *error = "cannot run " + executable;
    return false;
  }
  std::vector<std::string> argvStrings{executable};
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
#endif
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, executable.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = "cannot start " + executable + ": " + std::strerror(rc);
    return false;
  }
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  }).detach();
  return true;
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
  const QString absolute = info.absoluteFilePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected() && bus.interface() &&
      bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))) {
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    m << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    if (bus.send(m)) return true;
  }
  // No file manager on the bus: its folder in whatever opens folders.
  return spawnDetached("/usr/bin/xdg-open", {info.absolutePath().toStdString()});
}

}  // namespace tovrin::handoff
