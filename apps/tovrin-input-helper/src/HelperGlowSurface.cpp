#include "HelperGlowSurface.h"

namespace tovrin::input {
namespace {

class NoGlow final : public GlowSurface {
 public:
  void show() override {}
  void hide() override {}
  void follow(const std::optional<glow::AppWindowTracker::Window>&) override {}
};

}  // namespace

std::unique_ptr<GlowSurface> makeHelperGlowSurface(bool) { return std::make_unique<NoGlow>(); }

}  // namespace tovrin::input
