#include "desktop/x11WindowSystem.h"

namespace tovrin::desktop {

struct X11WindowSystem::Impl {};

X11WindowSystem::X11WindowSystem(const std::string&) : impl_(std::make_unique<Impl>()) {}
X11WindowSystem::~X11WindowSystem() = default;
bool X11WindowSystem::connected() const { return false; }
bool X11WindowSystem::hasXRes() const { return false; }
std::vector<WindowInfo> X11WindowSystem::windows() { return {}; }
std::vector<Screen> X11WindowSystem::screens() { return {}; }
bool X11WindowSystem::activateWindow(std::int64_t) { return false; }
std::optional<std::int64_t> X11WindowSystem::activeWindow() { return std::nullopt; }

WindowSystem& systemWindowSystem() {
  static X11WindowSystem* ws = new X11WindowSystem();
  return *ws;
}

}  // namespace tovrin::desktop
