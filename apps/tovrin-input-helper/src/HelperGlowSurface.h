#pragma once
// The glow surface the helper draws with: the shared glow overlay in its lavender look when a
// display is there, nothing without one.
#include <memory>

#include "PremiereGlow.h"

namespace tovrin::input {

std::unique_ptr<GlowSurface> makeHelperGlowSurface(bool haveDisplay);

}  // namespace tovrin::input
