#pragma once
// Windows of the shared UI libraries that only record what is asked of them, for tests of the
// views that drive a glow or a window level on the fake desktop: a glow window (level, frame,
// alpha, shown or not, the last look, how often it was stacked) and a companion window-level
// host (the last level and behaviour). Header only: include it where the glow and companion
// libraries are linked.
#include <QRectF>

#include <cstdint>
#include <vector>

#include "GlowOverlay.h"
#include "WindowLevel.h"

namespace tovrin::test {

class RecordingGlowWindow final : public glow::GlowWindow {
 public:
  std::int64_t level() const override { return level_; }
  void setLevel(std::int64_t l) override { level_ = l; }
  QRectF frame() const override { return frame_; }
  void setFrame(const QRectF& f) override { frame_ = f; }
  void render(bool finishing, double, const std::vector<QRectF>&) override { lastFinishing = finishing; }
  void setAlpha(double a) override { alpha_ = a; }
  double alpha() const override { return alpha_; }
  bool visible() const override { return visible_; }
  void orderFront() override { visible_ = true; }
  void orderOut() override { visible_ = false; }
  void stackAbove(std::uint32_t, std::int64_t) override { ++stacked; }
  void setReduceMotion(bool) override {}
  bool lastFinishing = false;
  int stacked = 0;

 private:
  std::int64_t level_ = 0;
  QRectF frame_;
  double alpha_ = 0;
  bool visible_ = false;
};

class RecordingLevelHost final : public companion::WindowLevel::Host {
 public:
  bool exists() const override { return true; }
  bool visible() const override { return true; }
  void setLevel(int l) override { level = l; }
  void setBehaviour(unsigned b) override { behaviour = b; }
  void orderFrontRegardless() override {}
  int level = -1;
  unsigned behaviour = 99;
};

}  // namespace tovrin::test
