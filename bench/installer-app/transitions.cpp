// Every screen transition of the installer's window, frame by frame: the root view at its real
// size on the preview's view model (offscreen, a virtual clock moved 1/60 s per frame), each
// frame painted into an image as the window would paint it. Prints the mean and worst paint per
// frame for each transition.
//
//   bench_installer_transitions [repeats]
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "InstallerView.h"
#include "PreviewMode.h"
#include "appTestSupport.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
using S = InstallerScreen;

namespace {

struct Transition {
  const char* name;
  const char* preview;                           // where it starts
  std::function<void(InstallerViewModel&)> go;   // what starts it
  double duration_s;                             // how long its frames run
};

struct PreviewView {
  FakeDesktopSet desk;
  tovrin::test::TempDir home;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(desk.clock);
  std::unique_ptr<InstallerViewModel> vm;
  ViewParts parts{desk.clock};
  std::unique_ptr<InstallerView> view;

  explicit PreviewView(const char* preview) {
    daemon->replies[kShortcuts] = {FakeDaemon::Reply(nlohmann::json{
        {"installs", {record("Adobe Premiere Pro 2025", "/Applications/Adobe Premiere Pro 2025.app", notReady(), 5)}}})};
    vm = makePreviewViewModel(preview, "1.2.3", fakeEnvironment(desk, daemon, home.path().string()),
                              AgentHostSet{AgentHost::claude, AgentHost::cursor});
    view = std::make_unique<InstallerView>(*vm, parts.make());
    parts.window->view = view.get();
    view->show();
    for (int i = 0; i < 20; ++i) {
      desk.clock.advance(0.1);
      QCoreApplication::processEvents();
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  addEnglishStrings();
  const int repeats = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::vector<Transition> transitions = {
      {"welcome -> agents", "welcome", [](InstallerViewModel& vm) { vm.setScreen(S::selectAgents); }, 0.45},
      {"agents -> installing", "agents", [](InstallerViewModel& vm) { vm.install(); }, 0.45},
      {"installing -> accessibility", "accessibility-ready",
       [](InstallerViewModel& vm) { vm.setScreen(S::result); vm.setScreen(S::accessibility); }, 0.45},
      {"accessibility -> result", "accessibility-ready", [](InstallerViewModel& vm) { vm.setScreen(S::result); }, 0.45},
      {"result -> multi-camera", "installed", [](InstallerViewModel& vm) { vm.setScreen(S::multicamSetup); }, 0.45},
      {"result -> onboarding (wide)", "installed", [](InstallerViewModel& vm) { vm.setScreen(S::onboarding); }, 0.9},
      {"result -> Claude Desktop companion", "installed",
       [](InstallerViewModel& vm) { vm.claudeHandoff().openClaudeDesktop(); }, 0.9},
      {"welcome -> uninstall confirmation", "welcome", [](InstallerViewModel& vm) { vm.setConfirmingUninstall(true); }, 0.25},
  };
  std::printf("%-38s %8s %8s %8s %7s\n", "transition", "frames", "mean ms", "worst ms", "size");
  for (const Transition& t : transitions) {
    std::vector<double> frames;
    QSize size;
    for (int r = 0; r < repeats; ++r) {
      PreviewView p(t.preview);
      t.go(*p.vm);
      const int n = int(t.duration_s * 60);
      for (int f = 0; f < n; ++f) {
        p.desk.clock.advance(1.0 / 60);
        QCoreApplication::processEvents();
        size = p.view->size();
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        const auto t0 = std::chrono::steady_clock::now();
        p.view->render(&image);
        frames.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    }
    double sum = 0;
    for (double f : frames) sum += f;
    std::printf("%-38s %8zu %8.2f %8.2f %3dx%d\n", t.name, frames.size(), sum / double(frames.size()),
                *std::max_element(frames.begin(), frames.end()), size.width(), size.height());
  }
  return 0;
}
