// Paints one frame of the whole onboarding stage at its real size (648 × 318 px, with the shadow
// under it), offscreen, frame after frame at script times spread over one cycle, and prints the
// mean and the 95th percentile per frame: with the paint caches (blurred shapes kept by size,
// radius and colour; text laid out once; the window glow once per size) and without them
// (everything blurred and laid out again each frame).
//
//   onboarding_paint_bench [--frames N] [--scale S] [--cached-only]     (defaults 600 and 1)
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "OnboardingScript.h"
#include "OnboardingStage.h"
#include "PaintCache.h"
#include "Theme.h"

using namespace tovrin;
using namespace tovrin::installer;

namespace {

struct Figures {
  double mean, p95;
};

Figures measure(PaintCache& cache, int frames, double scale) {
  const QRectF stage(48, 40, 648, 318);
  QImage target((QSizeF(648 + 96, 318 + 40 + 80) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
  target.setDevicePixelRatio(scale);
  std::vector<double> ms;
  ms.reserve(size_t(frames));
  for (int i = 0; i < frames; ++i) {
    const double t = std::fmod(i * (OnboardingScript::cycle / 300.0), OnboardingScript::cycle);
    QElapsedTimer timer;
    timer.start();
    {
      QPainter p(&target);
      p.fillRect(QRectF(QPointF(0, 0), QSizeF(target.size()) / scale), Theme::backgroundBottom);
      OnboardingStage::paintShadow(p, stage, cache);
      OnboardingStage::paint(p, stage, t, false, cache);
    }
    ms.push_back(double(timer.nsecsElapsed()) / 1e6);
  }
  double sum = 0;
  for (double v : ms) sum += v;
  std::sort(ms.begin(), ms.end());
  return {sum / frames, ms[size_t(frames * 0.95)]};
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  int frames = 600;
  double scale = 1;
  bool cachedOnly = false;
  for (int i = 1; i < argc; ++i) cachedOnly = cachedOnly || !std::strcmp(argv[i], "--cached-only");
  for (int i = 1; i + 1 < argc; ++i) {
    if (!std::strcmp(argv[i], "--frames")) frames = std::max(20, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--scale")) scale = std::max(1.0, std::atof(argv[i + 1]));
  }
  PaintCache cached(true), uncached(false);
  measure(cached, 30, scale);  // fill the caches, as the first frames on screen do
  const Figures on = measure(cached, frames, scale);
  const Figures off = cachedOnly ? Figures{0, 0} : measure(uncached, frames / 4, scale);
  std::printf("stage 648x318 @%gx, t over one cycle\n", scale);
  std::printf("  caches on:   mean %.3f ms  p95 %.3f ms  (%d frames; %d blurs, %d text layouts, %d pictures made in all)\n",
              on.mean, on.p95, frames, cached.blurs(), cached.layouts(), cached.pictures());
  if (!cachedOnly) std::printf("  caches off:  mean %.3f ms  p95 %.3f ms  (%d frames)\n", off.mean, off.p95, frames / 4);
  return 0;
}
