/*
 * Keeps a glow on the front window of one running program until a deadline that later requests can
 * extend. A request looks up the process, points a window tracker at its bundle identifier, and
 * schedules a timer; the tracker's callback passes window changes to the drawing surface. When the
 * timer finds the deadline reached, it hides the glow and stops the tracker.
 */
#include "PremiereGlow.h"

#include <algorithm>

#include "PremiereProcess.h"

namespace tovrin::input {
namespace {

PremiereGlow* sharedGlow = nullptr;

}  // namespace

PremiereGlow::PremiereGlow(Services services)
    : clock_(services.clock),
      workspace_(services.workspace),
      windows_(services.windows),
      glow_(std::move(services.glow)) {}

PremiereGlow::~PremiereGlow() {
  if (premiere_) premiere_->stop();
}

PremiereGlow* PremiereGlow::shared() { return sharedGlow; }
void PremiereGlow::setShared(PremiereGlow* glow) { sharedGlow = glow; }

bool PremiereGlow::show(const std::string& appPath, double seconds) {
  std::vector<desktop::RunningProgram> found = PremiereProcess::running(appPath, workspace_.runningPrograms());
  // Checked before any member changes, so a refused request leaves a running glow and its deadline
  // alone.
  if (found.size() != 1 || found.front().bundleIdentifier.empty()) return false;
  const std::string& identifier = found.front().bundleIdentifier;
  if (!premiere_ || premiere_->bundleIdentifier() != identifier) {
    if (premiere_) premiere_->stop();
    premiere_ = std::make_unique<glow::AppWindowTracker>(
        identifier, false, glow::AppWindowTracker::Services{windows_, workspace_, clock_});
    // The callback captures `this` and uses glow_, which is declared before premiere_ and
    // therefore outlives the tracker during destruction.
    premiere_->setOnWindow([this](const std::optional<glow::AppWindowTracker::Window>& window) {
      if (glow_) glow_->follow(window);
    });
  }
  // With a deadline of 100, a 3 second request at 95 would end at 98, so 100 stays. The initial
  // minus infinity lets the first request set it.
  until_ = std::max(until_, clock_.now() + seconds);
  // Shown before the tracker's first reading, so that reading already places the glow.
  if (glow_ && !glowing_) glow_->show();
  glowing_ = true;
  premiere_->start();
  scheduleFade();
  return true;
}

void PremiereGlow::scheduleFade() {
  timer_ = clock_.schedule(until_ - clock_.now(), [this] { fade(); });
}

void PremiereGlow::fade() {
  // If the timer fires before until_, the glow stays and the timer is set again for the remainder.
  if (clock_.now() >= until_) {
    timer_.cancel();
    if (glow_) glow_->hide();
    glowing_ = false;
    if (premiere_) premiere_->stop();   // kept for the next request
    return;
  }
  scheduleFade();
}

PremiereGlowResult PremiereGlowCommand::show(const PremiereGlowRequest& request,
                                             const std::function<bool(const std::string&, double)>& onMain) {
  // Also refuses NaN and infinities.
  if (!(request.seconds > 0 && request.seconds <= 60)) return {false, std::string(kGlowSecondsMessage)};
  if (onMain(request.appPath, request.seconds)) return {true, std::nullopt};
  return {false, "Expected one Premiere process at " + request.appPath};
}

}  // namespace tovrin::input
