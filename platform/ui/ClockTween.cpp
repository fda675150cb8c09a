#include "ui/ClockTween.h"

#include <algorithm>

namespace tovrin::ui {

void ClockTween::start(Clock& clock, double duration_s, Curve curve,
                       std::function<void(double eased)> step) {
  cancel();
  if (!(duration_s > 0)) {
    step(1.0);
    return;
  }
  const double start = clock.now();
  // The end is its own timer, so the last step lands exactly at the end time, before anything
  // scheduled later for that same moment.
  end_ = clock.schedule(duration_s, [this, step] {
    frames_.cancel();
    step(1.0);
  });
  frames_ = clock.scheduleRepeating(kFrame_s, [&clock, start, duration_s, curve, step] {
    const double t = std::clamp((clock.now() - start) / duration_s, 0.0, 1.0);
    if (t < 1.0) step(curve(t));
  });
}

}  // namespace tovrin::ui
