// tovrin-input-helper: the background program that holds the accessibility permission, serves
// input.sock, posts Premiere's shortcuts and draws the glow around its window.
//
//   tovrin-input-helper [--accessibility-probe <support>/input-accessibility-probe-<name>]
#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "AccessibilityProbe.h"
#include "HelperGlowSurface.h"
#include "InputCommand.h"
#include "InputPermission.h"
#include "InputSocketServer.h"
#include "PermissionDialog.h"
#include "PremiereGlow.h"
#include "PremiereShortcutKey.h"
#include "desktop/accessibilityConsent.h"
#include "desktop/display.h"
#include "desktop/keyboardLayout.h"
#include "desktop/workspace.h"
#include "desktop/x11WindowSystem.h"
#include "files/files.h"
#include "ui/Clock.h"

using namespace tovrin;
using namespace tovrin::input;

namespace {

// Runs `fn` on the main thread and waits for it (called from the socket thread only).
template <class F>
void onMainThread(F fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), fn, Qt::BlockingQueuedConnection);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  const std::string supportDir = files::supportDir();

  if (std::optional<std::string> probe = probeArgument(args)) {
    desktop::AccessibilityTrust trust;
    return runProbe(*probe, supportDir, trust.trusted());
  }

  // Qt ends the process when it cannot reach a display, so look first: without one the helper
  // still publishes its status and serves the socket, and the glow does nothing.
  const bool haveDisplay = desktop::displayReachable();
  std::unique_ptr<QCoreApplication> app;
  if (haveDisplay) {
    auto* gui = new QApplication(argc, argv);
    gui->setQuitOnLastWindowClosed(false);
    app.reset(gui);
  } else {
    app = std::make_unique<QCoreApplication>(argc, argv);
  }

  // 1. The character map of the layout in force, built now and again whenever the server
  // announces another keymap or group (setxkbmap, a group switch, a desktop that sets the
  // user's layout after the helper started).
  std::unique_ptr<desktop::KeyboardWatch> keyboardWatch;
  if (haveDisplay)
    keyboardWatch = desktop::KeyboardWatch::open(
        [](std::shared_ptr<const desktop::KeyboardLayout> layout) { PremiereShortcutKey::installLayout(std::move(layout)); });
  PremiereShortcutKey::installLayout(keyboardWatch ? keyboardWatch->layout() : nullptr);
  std::unique_ptr<QSocketNotifier> keyboardNotifier;
  if (keyboardWatch) {
    keyboardNotifier = std::make_unique<QSocketNotifier>(keyboardWatch->fileDescriptor(), QSocketNotifier::Read);
    QObject::connect(keyboardNotifier.get(), &QSocketNotifier::activated, [&] {
      keyboardWatch->update();
      if (keyboardWatch->broken()) keyboardNotifier->setEnabled(false);   // the server is gone
    });
  }

  // 2. The permission status file.
  auto trust = std::make_shared<desktop::AccessibilityTrust>();
  std::unique_ptr<PermissionDialog> dialog;
  if (haveDisplay)
    dialog = std::make_unique<PermissionDialog>([trust] { desktop::addConsent(trust->executablePath(), trust->storePath()); });
  ui::Clock& clock = ui::systemClock();
  InputPermission permission(
      supportDir, {[trust] { return trust->trusted(); }, [&dialog] { if (dialog) dialog->ask(); }}, clock);
  InputPermission::setShared(&permission);
  permission.start();

  // The running programs: one list for the glow's tracker (main thread) and the shortcut
  // requests (socket thread).
  desktop::Workspace& workspace = desktop::systemWorkspace();
  PremiereGlow glow({clock, workspace, desktop::systemWindowSystem(), makeHelperGlowSurface(haveDisplay)});
  PremiereGlow::setShared(&glow);

  // 3. The socket server on its own thread.
  XKeySink keys;
  InputCommandEnvironment environment{
      [trust] { return trust->trusted(); },
      [&workspace] { return workspace.runningPrograms(); },
      // A change the server made before the request is applied first (one round trip).
      [&keyboardWatch] {
        if (keyboardWatch) keyboardWatch->catchUp();
        return PremiereShortcutKey::current();
      },
      &keys};
  InputSocketServer::Handlers handlers;
  handlers.permission = [] { onMainThread([] { InputPermission::shared()->requestAccessibilityAccess(); }); };
  handlers.glow = [](const PremiereGlowRequest& request) {
    return PremiereGlowCommand::show(request, [](const std::string& appPath, double seconds) {
      bool shown = false;
      onMainThread([&] { shown = PremiereGlow::shared()->show(appPath, seconds); });
      return shown;
    });
  };
  handlers.shortcut = [&environment](const InputRequest& request) { return InputCommand::send(request, environment); };
  InputSocketServer server(supportDir + "/input.sock", std::move(handlers));
  server.start();

  // 4. Runs until terminated.
  int status = app->exec();
  std::_Exit(status);   // the socket thread never ends on its own
}
