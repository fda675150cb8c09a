#pragma once
// The installer program's tests: the root view on the engine's fakes and the virtual clock, with
// a window that records the frames the fitter gives it (and takes them, so the screens are laid
// out at the widths the window gets).
#include <QPointer>

#include <memory>
#include <string>
#include <vector>

#include "InstallerView.h"
#include "screenTestSupport.h"

namespace tovrin::installer::test {

inline const desktop::Screen kScreen{"S", {0, 0, 1600, 1000}, {0, 25, 1600, 975}};

struct RecordingWindow : companion::WindowFitter::Host {
  struct Call {
    std::string what;
    QRectF frame;
    double duration_s = 0;
  };
  QPointer<QWidget> view;
  QRectF current{520, 200, 560, 520};
  std::vector<Call> calls;
  bool exists() const override { return true; }
  QRectF frame() const override { return current; }
  double titleBarHeight() const override { return 0; }
  void makeFixed() override {}
  void setFrame(const QRectF& f) override {
    calls.push_back({"set", f, 0});
    take(f);
  }
  void animateFrame(const QRectF& t, double d) override {
    calls.push_back({"animate", t, d});
    take(t);
  }
  void take(const QRectF& f) {
    current = f;
    if (!view) return;
    // As the real window: fixed at the fitted size, whatever the layout's minimum.
    view->setFixedSize(f.size().toSize());
    view->move(f.topLeft().toPoint());
  }
};

// The parts of a root view on the rig: recording glows and window levels, a fake window on one
// screen, and the exits counted.
struct ViewParts {
  GlowFactory glows;
  std::shared_ptr<RecordingLevelHost> level = std::make_shared<RecordingLevelHost>();
  RecordingWindow* window = nullptr;
  int quits = 0;
  int dones = 0;

  explicit ViewParts(ui::Clock& clock) : glows{clock, {}, {}} {}

  InstallerView::Parts make() {
    InstallerView::Parts p;
    p.multicam = {std::ref(glows), level};
    p.finishParts = [this] {
      handoff::ClaudeDesktopFinish::Parts f;
      f.glow = glows();
      f.levelHost = level;
      return f;
    };
    p.quit = [this] { ++quits; };
    p.onboardingDone = [this] { ++dones; };
    auto w = std::make_unique<RecordingWindow>();
    window = w.get();
    p.window = std::move(w);
    p.screens = [] { return std::vector<desktop::Screen>{kScreen}; };
    return p;
  }
};

// A root view shown on the rig's view model.
struct ViewRig {
  Rig rig;
  ViewParts parts{rig.clock()};
  std::unique_ptr<InstallerView> view;

  explicit ViewRig(Rig::Options o = {}) : rig(o) {
    view = std::make_unique<InstallerView>(*rig.vm, parts.make());
    parts.window->view = view.get();
    view->setGeometry(520, 200, 560, 520);
    view->show();
    settle();
  }
  InstallerViewModel& vm() { return *rig.vm; }
  void run(double s) { rig.run(s); }
  // Past every transition and fit.
  void settle() {
    rig.run(1.0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    rig.run(0.1);
  }
  double windowWidth() const { return parts.window->current.width(); }
  bool headerShown() const { return view->headerView()->isVisibleTo(view.get()); }
};

}  // namespace tovrin::installer::test
