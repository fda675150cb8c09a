// A companion window on a real display, for the X11 tests: docks itself with WindowFitter,
// takes a level with WindowLevel, then lets the level go and leaves the dock. After each step it
// prints its frame and what `xprop` reads from the server about its window.
#include "CompanionTitleBar.h"
#include "WindowFitter.h"
#include "WindowLevel.h"
#include "desktop/display.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

namespace {

void wait(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void printRect(const char* what, const QRect& r) {
  std::printf("%s %d %d %d %d\n", what, r.x(), r.y(), r.width(), r.height());
}

void printProps(const char* what, WId id) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(id), "_NET_WM_STATE", "_NET_WM_DESKTOP",
                        "_NET_WM_ALLOWED_ACTIONS"});
  xprop.waitForFinished(5000);
  for (const QByteArray& line : xprop.readAllStandardOutput().split('\n'))
    if (!line.isEmpty()) std::printf("%s: %s\n", what, line.constData());
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovrin::companion;
  std::string why;
  if (!tovrin::desktop::displayReachable(&why)) {
    std::fprintf(stderr, "companion_probe: %s\n", why.c_str());
    return 2;
  }
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("Companion probe");
  window.resize(400, 300);
  window.move(200, 200);
  new CompanionTitleBar("Companion probe", &window);
  window.show();
  wait(500);

  WindowFitter fitter(&window);
  auto level = std::make_unique<WindowLevel>(&window, true, true, true);
  fitter.update(372, CompanionDock::width, true, std::nullopt, CompanionCorner::topRight);
  wait(1200);
  printRect("available", window.screen()->availableGeometry());
  printRect("docked", window.frameGeometry());
  printRect("client", window.geometry());
  std::printf("fixed %d\n", window.minimumSize() == window.maximumSize() ? 1 : 0);
  printProps("level", window.winId());

  level.reset();
  wait(500);
  printProps("restored", window.winId());
  std::printf("visible %d\n", window.isVisible() ? 1 : 0);

  fitter.update(372, 480, false, std::nullopt, CompanionCorner::topRight);
  wait(1200);
  printRect("free", window.frameGeometry());
  std::fflush(stdout);
  return 0;
}
