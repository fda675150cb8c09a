#include "GlowOverlay.h"

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <map>

#include "GlowEdges.h"
#include "ui/Curves.h"
#include "ui/WindowHints.h"

namespace tovrin::glow {
namespace {

bool sameRect(const QRectF& a, const QRectF& b) {
  return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}
bool sameRects(const std::vector<QRectF>& a, const std::vector<QRectF>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameRect);
}

// Without a compositing manager the window shows only the part of the glow at least this
// opaque: its fainter rim would show as a dark fringe (transparent pixels show black).
constexpr int kBandMinAlpha = 96;

// How far out from a window's edge the outward glow's band (the part at least kBandMinAlpha
// opaque) reaches at `depth`: measured once per depth on the glow itself, so the ring is as
// wide as the band.
int bandReach(double depth) {
  static std::map<double, int> reaches;
  if (auto it = reaches.find(depth); it != reaches.end()) return it->second;
  constexpr int room = 120;
  const QImage probe = renderGlowEdges(QSize(2 * room + 200, 2 * room + 200), false, depth, {}, nullptr, room);
  int reach = 1;
  for (int x = 0; x < room; ++x)
    if (qAlpha(probe.pixel(x, probe.height() / 2)) >= kBandMinAlpha) {
      reach = room - x;
      break;
    }
  return reaches[depth] = reach;
}

// The glow window. With a compositing manager it lies exactly over the tracked window's frame
// and shows the glow translucent along the frame's inside edge. Without one, transparency
// cannot show, and an opaque band inside the frame would hide the window's title bar and the
// edge of its content: the window then lies around the frame, larger by the band's width on
// every side, draws the glow outward from the frame's outline and is shaped to the band's ring
// outside the frame, so it never covers a pixel of the tracked window.
class QtGlowWindow final : public GlowWindow {
 public:
  QtGlowWindow(bool finishing, ui::Clock& clock) {
    host_.setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::X11BypassWindowManagerHint |
                         Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus |
                         Qt::NoDropShadowWindowHint);
    host_.setAttribute(Qt::WA_TranslucentBackground);
    host_.setAttribute(Qt::WA_ShowWithoutActivating);
    host_.setAttribute(Qt::WA_NoSystemBackground);
    host_.setWindowTitle("Tovrin glow");
    auto* layout = new QVBoxLayout(&host_);
    layout->setContentsMargins(0, 0, 0, 0);
    edges_ = new GlowEdges(finishing, 1, {}, clock, &host_);
    finishing_ = finishing;
    layout->addWidget(edges_);
    QObject::connect(edges_, &GlowEdges::strengthChanged, &host_, [this] { applyOpacity(); });
    compositor_ = ui::compositingManagerRunning();
    applyOpacity();
  }

  std::int64_t level() const override { return level_; }
  void setLevel(std::int64_t level) override { level_ = level; }
  QRectF frame() const override { return frame_; }
  void setFrame(const QRectF& frame) override {
    const bool resized = frame.size() != frame_.size();
    frame_ = frame;
    place();
    if (resized) updateShape();
  }
  void render(bool finishing, double depth, const std::vector<QRectF>& cutouts) override {
    finishing_ = finishing;
    depth_ = depth;
    cutouts_ = cutouts;
    const int before = margin_;
    look();
    if (margin_ != before) place();
    updateShape();
  }
  void setAlpha(double alpha) override {
    alpha_ = alpha;
    applyOpacity();
  }
  double alpha() const override { return alpha_; }
  bool visible() const override { return host_.isVisible(); }
  void orderFront() override {
    const bool compositor = ui::compositingManagerRunning();
    if (compositor != compositor_) {
      compositor_ = compositor;
      applyOpacity();
      look();
      place();
    }
    updateShape();
    if (!framed_) {
      ui::setNoFrame(&host_);  // before the first move Qt handles
      framed_ = true;
    }
    host_.show();
    ui::setClickThrough(&host_, true);
  }
  void orderOut() override { host_.hide(); }
  void setReduceMotion(bool on) override {
    edges_->setReduceMotion(on);
    applyOpacity();
  }
  void stackAbove(std::uint32_t frameWindow, std::int64_t number) override {
    ui::restackAbove(&host_, std::uint32_t(number), frameWindow);
  }

 private:
  // The look in the window's own coordinates: the cut-outs come relative to the frame, which
  // lies `margin_` in from the window's edge around a ring.
  void look() {
    margin_ = compositor_ ? 0 : bandReach(depth_);
    std::vector<QRectF> cutouts;
    cutouts.reserve(cutouts_.size());
    for (const QRectF& c : cutouts_) cutouts.push_back(c.translated(margin_, margin_));
    edges_->setOutside(margin_);
    edges_->setLook(finishing_, depth_, std::move(cutouts));
  }

  void place() {
    if (frame_.isEmpty()) return;
    const QRect want = frame_.toAlignedRect().adjusted(-margin_, -margin_, margin_, margin_);
    if (want == placed_ && host_.geometry() == want) return;
    // Following a moving window: a move alone goes to the server directly (Qt's own move costs
    // it round trips to the server each time; it learns the new place from the server's
    // notice, so its idea of the position may lag: compare with what was asked last).
    const bool moveOnly = want.size() == placed_.size() && want.size() == host_.size();
    placed_ = want;
    if (moveOnly && ui::moveBypassingWindow(&host_, want.topLeft())) return;
    host_.setGeometry(want);
  }

  void applyOpacity() {
    edges_->setStrengthShownByWindow(compositor_);
    if (compositor_) {
      host_.setWindowOpacity(alpha_ * edges_->strength());
    } else {
      // Nothing can fade without a compositing manager: the window shows the glow while it is
      // on screen and the owner takes it off at the end of a fade-out.
      host_.setWindowOpacity(1);
    }
  }

  void updateShape() {
    if (!ui::onX11() || host_.size().isEmpty()) return;
    if (compositor_) {
      if (shaped_) ui::clearBoundingShape(&host_);
      shaped_ = false;
      return;
    }
    edges_->resize(host_.size());
    // The band, less the tracked window's frame (all of it, decorations included).
    const QRect inside(margin_, margin_, host_.width() - 2 * margin_, host_.height() - 2 * margin_);
    ui::setBoundingShape(&host_, glowBand(edges_->image(), kBandMinAlpha) - QRegion(inside));
    shaped_ = true;
  }

  QWidget host_;
  GlowEdges* edges_ = nullptr;
  std::int64_t level_ = 1;
  QRectF frame_;
  bool finishing_ = false;
  double depth_ = 1;
  std::vector<QRectF> cutouts_;  // relative to the frame
  int margin_ = 0;               // the ring's width; 0 with a compositing manager
  QRect placed_;                 // where the window was last asked to be
  double alpha_ = 0;
  bool compositor_ = false;
  bool shaped_ = false;
  bool framed_ = false;  // _NET_FRAME_EXTENTS set
};

}  // namespace

std::unique_ptr<GlowWindow> makeGlowWindow(bool finishing, ui::Clock& clock) {
  return std::make_unique<QtGlowWindow>(finishing, clock);
}

GlowOverlay::GlowOverlay(bool lavender)
    : GlowOverlay(lavender, makeGlowWindow(lavender, ui::systemClock()), ui::systemClock()) {}

GlowOverlay::GlowOverlay(bool lavender, std::unique_ptr<GlowWindow> window, ui::Clock& clock)
    : window_(std::move(window)), clock_(clock), self_(std::make_shared<GlowOverlay*>(this)) {
  finishing_ = lavender;
  window_->setAlpha(0);
  render();
}

GlowOverlay::~GlowOverlay() { *self_ = nullptr; }

void GlowOverlay::render() { window_->render(finishing_, depth_, cutouts_); }

void GlowOverlay::fadeTo(double alpha, double duration_s) {
  const double from = window_->alpha();
  fade_.start(clock_, duration_s, ui::kEaseInOut,
              [this, from, alpha](double t) { window_->setAlpha(from + (alpha - from) * t); });
}

void GlowOverlay::show() {
  if (wanted_) return;
  wanted_ = true;
  fadeTo(1, kFadeIn_s);
}

void GlowOverlay::hide(std::function<void()> then) {
  if (!wanted_) {
    if (then) then();
    return;
  }
  wanted_ = false;
  fadeTo(0, kFadeOut_s);
  // The completion belongs to this fade-out: it runs at its end even when a later show()
  // took over the alpha, and even when the overlay is gone by then.
  clock_.schedule(kFadeOut_s, [self = self_, then = std::move(then)] {
    if (GlowOverlay* o = *self; o && !o->wanted_) o->window_->orderOut();
    if (then) then();
  });
}

void GlowOverlay::finish() {
  finishing_ = true;
  render();
}

void GlowOverlay::follow(const std::optional<AppWindowTracker::Window>& w) {
  if (!wanted_) return;
  if (!w) {
    window_->orderOut();
    return;
  }
  const std::int64_t level = w->layer + 1;
  if (window_->level() != level) window_->setLevel(level);
  if (!sameRect(window_->frame(), w->frame)) window_->setFrame(w->frame);
  std::vector<QRectF> cutouts;
  cutouts.reserve(w->coveredBy.size());
  for (const QRectF& c : w->coveredBy)
    cutouts.emplace_back(c.x() - w->frame.x(), c.y() - w->frame.y(), c.width(), c.height());
  const double depth = w->layer == desktop::modalPanelLayer() ? kHalfDepth : 1.0;
  if (!sameRects(cutouts, cutouts_) || depth != depth_) {
    cutouts_ = std::move(cutouts);
    depth_ = depth;
    render();
  }
  if (!window_->visible()) window_->orderFront();
  window_->stackAbove(w->frameWindow, w->number);
}

}  // namespace tovrin::glow
