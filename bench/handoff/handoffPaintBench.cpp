// Paints the finish screen at its real size, offscreen, frame after frame, in each of its faces
// (intro at the full window's content width, waiting and finishing at the companion's), and
// prints the mean and the 95th percentile per frame. The beating heart and the well are drawn
// from the cached glow; nothing is rendered again per frame but the painting itself.
//
//   handoff_paint_bench [--frames N]     (default 600)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ClaudeDesktopFinish.h"
#include "ClaudeHandoff.h"
#include "HandoffWorkspace.h"
#include "HeartWell.h"
#include "Theme.h"
#include "fakeDesktop.h"

using namespace tovrin;
using namespace tovrin::handoff;

namespace {

class NoWorkspace final : public HandoffWorkspace {
 public:
  std::optional<desktop::Bundle> findApplication(const std::string&) override { return std::nullopt; }
  bool launch(const desktop::Bundle&) override { return false; }
  bool openURLs(const desktop::Bundle&, const std::vector<std::string>&) override { return false; }
  bool reveal(const std::string&) override { return false; }
};

void measure(const char* name, QWidget& w, ui::VirtualClock& clock, int frames) {
  w.adjustSize();
  QImage target(w.size() * 2, QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(2);
  std::vector<double> ms;
  ms.reserve(frames);
  for (int i = 0; i < frames; ++i) {
    clock.advance(1.0 / 60);
    QElapsedTimer t;
    t.start();
    {
      QPainter p(&target);
      p.fillRect(QRect(QPoint(), w.size()), Theme::backgroundBottom);
      p.end();
      w.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  double sum = 0;
  for (double v : ms) sum += v;
  std::sort(ms.begin(), ms.end());
  std::printf("%-10s %dx%d @2x  mean %.3f ms  p95 %.3f ms  (%d frames)\n", name, w.width(), w.height(), sum / frames,
              ms[size_t(frames * 0.95)], frames);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int frames = 600;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(20, std::atoi(argv[i + 1]));

  desktop::FakeWindowSystem windows;
  desktop::FakeWorkspace workspace;
  ui::VirtualClock clock;
  NoWorkspace none;
  const char* archive = "/tmp/handoff-bench-archive.zip";
  std::FILE* f = std::fopen(archive, "w");
  if (f) std::fclose(f);
  ClaudeHandoff handoff(QUrl::fromLocalFile(archive), {{windows, workspace, clock}, none});

  ClaudeDesktopFinish intro(handoff, ClaudeDesktopFinish::Occasion::update, [] {});
  intro.setFixedWidth(560 - 72);
  intro.show();
  measure("intro", intro, clock, frames);
  intro.hide();

  ClaudeDesktopFinish companion(handoff, ClaudeDesktopFinish::Occasion::update, [] {});
  companion.setFixedWidth(320 - 44);
  companion.setCompanionLayout(true);
  companion.show();
  measure("waiting", companion, clock, frames);
  measure("well", *companion.well(), clock, frames);
  companion.setDropped(true);
  measure("finishing", companion, clock, frames);
  std::remove(archive);
  return 0;
}
