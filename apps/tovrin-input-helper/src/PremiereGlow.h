#pragma once
// The glow around Premiere's front window while Tovrin works in it. A glow request names the
// Premiere bundle and a number of seconds; the glow follows Premiere's front window until the
// latest deadline any request gave, then fades out. A request never brings the deadline
// forward, and a failed request changes nothing.
//
// PremiereGlow lives on the main thread; PremiereGlowCommand checks the seconds on the
// socket thread and hands the rest to the main thread.
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "AppWindowTracker.h"
#include "InputProtocol.h"
#include "desktop/windowSystem.h"
#include "desktop/workspace.h"
#include "ui/Clock.h"

namespace tovrin::input {

// What draws the glow: the shared glow overlay in the program, a recorder in tests, nothing
// without a display.
class GlowSurface {
 public:
  virtual ~GlowSurface() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void follow(const std::optional<glow::AppWindowTracker::Window>& window) = 0;
};

class PremiereGlow {
 public:
  struct Services {
    ui::Clock& clock;
    desktop::Workspace& workspace;
    desktop::WindowSystem& windows;
    std::unique_ptr<GlowSurface> glow;
  };

  explicit PremiereGlow(Services services);
  ~PremiereGlow();

  static PremiereGlow* shared();
  static void setShared(PremiereGlow* glow);

  // Main thread. False (and nothing changed) unless exactly one Premiere with a bundle
  // identifier runs at `appPath`.
  bool show(const std::string& appPath, double seconds);

  double until() const { return until_; }
  bool glowing() const { return glowing_; }
  const glow::AppWindowTracker* tracker() const { return premiere_.get(); }

 private:
  void scheduleFade();
  void fade();

  ui::Clock& clock_;
  desktop::Workspace& workspace_;
  desktop::WindowSystem& windows_;
  std::unique_ptr<GlowSurface> glow_;
  std::unique_ptr<glow::AppWindowTracker> premiere_;
  double until_ = -std::numeric_limits<double>::infinity();
  bool glowing_ = false;
  ui::ScopedTimer timer_;
};

struct PremiereGlowCommand {
  // `onMain` runs PremiereGlow::show on the main thread and returns its answer.
  static PremiereGlowResult show(const PremiereGlowRequest& request,
                                 const std::function<bool(const std::string&, double)>& onMain);
};

inline constexpr const char* kGlowSecondsMessage = "Glow seconds must be above 0 and at most 60";

}  // namespace tovrin::input
