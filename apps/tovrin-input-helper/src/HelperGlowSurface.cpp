/*
 * Chooses between a drawing and a silent glow surface, so the helper can make the same calls with
 * or without a display.
 */
#include "HelperGlowSurface.h"

#include "GlowOverlay.h"

namespace tovrin::input {
namespace {

class NoGlow final : public GlowSurface {
 public:
  void show() override {}
  void hide() override {}
  void follow(const std::optional<glow::AppWindowTracker::Window>&) override {}
};

// The shared glow overlay, in its lavender (finishing) look from the start.
class OverlayGlow final : public GlowSurface {
 public:
  void show() override { overlay_.show(); }
  void hide() override { overlay_.hide(); }
  void follow(const std::optional<glow::AppWindowTracker::Window>& window) override { overlay_.follow(window); }

 private:
  glow::GlowOverlay overlay_{true};
};

}  // namespace

std::unique_ptr<GlowSurface> makeHelperGlowSurface(bool haveDisplay) {
  // The overlay is a member of OverlayGlow and is constructed with it; returning early here means
  // none is created without a display.
  if (!haveDisplay) return std::make_unique<NoGlow>();
  return std::make_unique<OverlayGlow>();
}

}  // namespace tovrin::input
