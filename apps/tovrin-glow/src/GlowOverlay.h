#pragma once
// The glow around another program's window: a borderless, click-through window of our own
// that shows GlowEdges exactly over a window found by AppWindowTracker, one level above it.
//
// States: hidden (not wanted) and shown (wanted). show() fades the window in over 0.4 s;
// hide(then) fades it out over 0.3 s, takes it off screen at the end unless show() came back
// meanwhile, and runs `then` exactly once (at once when the glow was not wanted). follow(w),
// driven by the tracker thirty times a second, places the window over w (or takes it off screen
// for none) while the glow is wanted, touching level, frame and drawing only when they change.
// Fades run on the clock.
//
// On X11 the window is override-redirect (on every workspace, out of the task switcher by
// nature) with an empty input shape, and "one level above" is a restack directly above the
// tracked window's frame, repeated on every follow since the window manager pushes the glow
// down whenever it raises a window. Translucency needs a compositing manager: with one, the
// window lies over the tracked window's frame, fades and breathing are the window's opacity
// and the glow image is never redrawn for them; without one, the window lies around the frame
// instead (larger by the glow band's width on every side) and a bounding shape limits it to
// the band's ring outside the frame, so it never hides any of the other program's window
// (title bar included) and shows no dark box; the band is repainted for the breathing, while
// fades cannot show (the window appears and goes at their ends).
#include <QObject>
#include <QRectF>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AppWindowTracker.h"
#include "ui/Clock.h"
#include "ui/ClockTween.h"

namespace tovrin::glow {

// The window the overlay draws in. The real one is a Qt window on X11; tests record calls.
class GlowWindow {
 public:
  virtual ~GlowWindow() = default;
  virtual std::int64_t level() const = 0;
  virtual void setLevel(std::int64_t level) = 0;
  virtual QRectF frame() const = 0;
  virtual void setFrame(const QRectF& frame) = 0;
  // Redraws the glow with this look.
  virtual void render(bool finishing, double depth, const std::vector<QRectF>& cutouts) = 0;
  virtual void setAlpha(double alpha) = 0;
  virtual double alpha() const = 0;
  virtual bool visible() const = 0;
  // On screen without activating anything / off screen.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  // Keeps the window directly above the tracked window (its frame `frameWindow`, or the window
  // `number` itself when the frame is not known).
  virtual void stackAbove(std::uint32_t frameWindow, std::int64_t number) = 0;
  // Reduced motion: a steady glow at full strength instead of the breathing.
  virtual void setReduceMotion(bool on) = 0;
};

// The real window on this process's display.
std::unique_ptr<GlowWindow> makeGlowWindow(bool finishing, ui::Clock& clock);

class GlowOverlay : public QObject {
  Q_OBJECT

 public:
  static constexpr double kFadeIn_s = 0.4;
  static constexpr double kFadeOut_s = 0.3;
  static constexpr double kHalfDepth = 0.5;

  explicit GlowOverlay(bool lavender);
  GlowOverlay(bool lavender, std::unique_ptr<GlowWindow> window, ui::Clock& clock);
  ~GlowOverlay() override;

  void show();
  void hide(std::function<void()> then = {});
  void finish();
  void follow(const std::optional<AppWindowTracker::Window>& window);
  // The reduce-motion setting (Linux desktops have no common one: the owner decides; off).
  void setReduceMotion(bool on) { window_->setReduceMotion(on); }

  bool wanted() const { return wanted_; }
  bool finishing() const { return finishing_; }
  double depth() const { return depth_; }
  const std::vector<QRectF>& cutouts() const { return cutouts_; }
  GlowWindow& window() { return *window_; }

 private:
  void render();
  void fadeTo(double alpha, double duration_s);

  std::unique_ptr<GlowWindow> window_;
  ui::Clock& clock_;
  bool wanted_ = false;
  bool finishing_ = false;
  std::vector<QRectF> cutouts_;
  double depth_ = 1;
  // The fade in flight (ease-in-out from the alpha it started at).
  ui::ClockTween fade_;
  // Lets a fade-out's completion know whether the overlay still exists.
  std::shared_ptr<GlowOverlay*> self_;
};

}  // namespace tovrin::glow
