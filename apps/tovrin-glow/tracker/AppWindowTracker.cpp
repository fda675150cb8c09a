/*
 * Turns the window system's list into two answers: which window of the tracked program is in
 * front, and who owns the window under a point. A timed reading runs through read(): look up the
 * pid, fetch windows and screens together, let frontWindowOf() walk the list, hand the result to
 * the callback, and only then update the screen. Both searches take the list as ordered front to
 * back and share the layer filter that the constructor fills. frontWindow() and ownsWindow() query
 * the window system themselves and change no state.
 */
#include "AppWindowTracker.h"

#include <QPointer>
#include <unistd.h>

#include "desktop/x11WindowSystem.h"

namespace tovrin::glow {

bool AppWindowTracker::Window::operator==(const Window& o) const {
  // QRectF's own == compares approximately, so the fields are compared one by one to notice the
  // smallest move.
  auto same = [](const QRectF& a, const QRectF& b) {
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
  };
  // The sizes must match before the loop below may index both lists with one counter.
  if (number != o.number || layer != o.layer || !same(frame, o.frame) ||
      coveredBy.size() != o.coveredBy.size())
    return false;
  for (size_t i = 0; i < coveredBy.size(); ++i)
    if (!same(coveredBy[i], o.coveredBy[i])) return false;
  return true;
}

AppWindowTracker::AppWindowTracker(std::string bundleIdentifier, bool followsModalPanels)
    : AppWindowTracker(std::move(bundleIdentifier), followsModalPanels,
                       Services{desktop::systemWindowSystem(), desktop::systemWorkspace(),
                                ui::systemClock()}) {}

AppWindowTracker::AppWindowTracker(std::string bundleIdentifier, bool followsModalPanels,
                                   Services services)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      windows_(services.windows),
      workspace_(services.workspace),
      clock_(services.clock) {
  if (followsModalPanels) {
    for (std::int64_t l = desktop::kNormalLayer; l <= desktop::modalPanelLayer(); ++l)
      layers_.insert(l);
  } else {
    layers_.insert(desktop::kNormalLayer);
  }
}

AppWindowTracker::~AppWindowTracker() = default;  // the timer dies with the tracker

bool AppWindowTracker::running() const { return timer_.active(); }

void AppWindowTracker::start() {
  if (running()) return;
  // This reading happens before the timer is set, so the first result reaches the callback inside
  // start(), while running() is still false.
  read();
  // read() may have stopped or started the tracker through onWindow.
  if (running()) return;
  timer_ = clock_.scheduleRepeating(kPollInterval_s, [this] { read(); });
}

void AppWindowTracker::stop() { timer_.cancel(); }

std::optional<pid_t> AppWindowTracker::lookUpProcess() const {
  if (auto p = workspace_.firstProgramWithIdentifier(bundleIdentifier_)) return p->pid;
  return std::nullopt;
}

// While polling, an empty readPid_ is returned as it is: a program missing at the latest reading
// is not looked up again here.
std::optional<pid_t> AppWindowTracker::processIdentifier() const {
  return running() ? readPid_ : lookUpProcess();
}

std::optional<QRectF> AppWindowTracker::frameOf(const desktop::WindowInfo& entry) {
  if (!entry.frame) return std::nullopt;
  const auto& f = *entry.frame;
  return QRectF(f.x, f.y, f.width, f.height);
}

namespace {
pid_t ownPid() {
  static const pid_t pid = ::getpid();
  return pid;
}
// Frames that only touch do not overlap; empty frames overlap nothing.
bool overlaps(const QRectF& a, const QRectF& b) { return a.intersects(b); }
// Half-open: the right and bottom edges lie outside, so neighbouring windows never both hold a
// point.
bool holds(const QRectF& r, QPointF p) {
  // A frame at x 0 with width 100 holds x 99.5 but not 100, which goes to a neighbour starting at
  // 100.
  return r.width() > 0 && r.height() > 0 && p.x() >= r.left() && p.x() < r.left() + r.width() &&
         p.y() >= r.top() && p.y() < r.top() + r.height();
}
}  // namespace

std::optional<AppWindowTracker::Window> AppWindowTracker::frontWindow() const {
  const auto tracked = lookUpProcess();
  if (!tracked) return std::nullopt;
  return frontWindowOf(*tracked, windows_.windows());
}

// Collects the frames it passes until the first match, so `above` holds just what lies in front of
// the result. The tracked program's own windows that fail the match also go there: one exactly 100
// px tall is not strictly taller than kMinHeight and can only count as a cover.
std::optional<AppWindowTracker::Window> AppWindowTracker::frontWindowOf(
    pid_t tracked, const std::vector<desktop::WindowInfo>& list) const {
  const pid_t self = ownPid();
  std::vector<QRectF> above;
  for (const auto& entry : list) {
    if (entry.pid && *entry.pid == self) continue;
    if (!entry.layer || !layers_.count(*entry.layer)) continue;
    auto frame = frameOf(entry);
    if (!frame) continue;
    if (entry.pid && *entry.pid == tracked && frame->height() > kMinHeight && entry.number) {
      Window w;
      w.number = *entry.number;
      w.layer = *entry.layer;
      w.frame = *frame;
      w.frameWindow = entry.frameWindow;
      for (const auto& a : above)
        if (overlaps(a, *frame)) w.coveredBy.push_back(a);
      return w;
    }
    above.push_back(*frame);
  }
  return std::nullopt;
}

bool AppWindowTracker::ownsWindow(QPointF point) const { return ownsWindow(point, processIdentifier()); }

bool AppWindowTracker::ownsWindow(QPointF point, std::optional<pid_t> tracked) const {
  if (!tracked) return false;
  const pid_t self = ownPid();
  for (const auto& entry : windows_.windows()) {
    if (entry.pid && *entry.pid == self) continue;
    if (!entry.layer || !layers_.count(*entry.layer)) continue;
    auto frame = frameOf(entry);
    if (!frame || !holds(*frame, point)) continue;
    // The first window holding the point decides, whatever its height; a tracked window further
    // down is hidden there and does not count.
    return entry.pid && *entry.pid == *tracked;
  }
  return false;
}

void AppWindowTracker::read() {
  // Stored before the callback runs, so processIdentifier() called from it during polling gives
  // this reading's pid.
  readPid_ = lookUpProcess();
  // The windows and the screens in one reading of the window system (the screens are needed
  // whenever a window is found).
  desktop::WindowSystem::Reading reading;
  if (readPid_) reading = windows_.windowsAndScreens();
  const auto w = readPid_ ? frontWindowOf(*readPid_, reading.windows) : std::nullopt;
  if (onWindow_) {
    // QPointer turns null when the tracker is destroyed, so the check after the callback touches
    // no member.
    QPointer<AppWindowTracker> alive(this);
    auto callback = onWindow_;  // the callback may replace itself
    callback(w);
    if (!alive) return;  // or delete the tracker
  }
  if (!w) return;
  const QPointF centre = w->frame.center();
  // A window at x 1800 with width 400 has its centre at 2000, so of two 1920 px screens side by
  // side the second is chosen. If none holds the centre, screen_ stays as it was.
  for (const auto& s : reading.screens) {
    if (!s.frame.contains({centre.x(), centre.y()})) continue;
    if (screen_ && screen_->sameScreen(s)) {
      screen_ = s;  // the same screen: keep its latest areas, announce nothing
      return;
    }
    emit screenAboutToChange();
    screen_ = s;
    emit screenChanged(s);
    return;
  }
}

}  // namespace tovrin::glow
