/*
 * Draws the well and decides what a finished drag means. A drag source laid over the whole widget
 * reports hover, press, pick-up and put-down through callbacks. The hover and press handlers store
 * a start value and a start time from the shared clock, and painting computes scale, dash phase,
 * fly-home offset and badge from such stored times, so the repeating timer only asks for repaints
 * and holds no animation state.
 */
#include "HeartWell.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "AppWindowTracker.h"
#include "BeatingHeart.h"
#include "HeartDragFrames.h"
#include "HeartDragSource.h"
#include "Theme.h"
#include "desktop/workspace.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Curves.h"
#include "ui/Spring.h"

namespace tovrin::handoff {

namespace {
constexpr double kHover_s = 0.18;
const ui::Spring kPressSpring{0.25, 0.7};
const ui::Spring kHomeSpring{0.5, 0.78};
const ui::Spring kDroppedSpring{0.4, 0.8};

QString text(const char* text) { return QCoreApplication::translate("HeartWell", text); }
}  // namespace

HeartWell::HeartWell(std::optional<QString> file, bool dropped, QSizeF size,
                     glow::AppWindowTracker& claudeWindow, std::function<void()> onDroppedInClaude,
                     desktop::Workspace& workspace, ui::Clock& clock, QWidget* parent)
    : QWidget(parent),
      file_(std::move(file)),
      dropped_(dropped),
      size_(size),
      claudeWindow_(claudeWindow),
      onDroppedInClaude_(std::move(onDroppedInClaude)),
      workspace_(workspace),
      clock_(clock),
      start_s_(clock.now()),
      dashStart_(clock.now()) {
  setFixedSize(size_.toSize());
  setAccessibleName(text("Tovrin plugin for Claude Desktop"));
  // The heart's centre has to be known first: rebuildSource copies heartCenter_ into the drag
  // source's settings.
  layoutHeart();
  rebuildSource();
}

HeartWell::~HeartWell() = default;

// Centres glyph, gap and caption as one block. In a well 200 high, a glyph box of 100 and a
// caption line of 14 make a block of 126 that starts at 37, so the heart's centre lies at y = 87.
void HeartWell::layoutHeart() {
  QFontMetricsF fm(Theme::font(kCaptionSize, QFont::Medium));
  const double total = BeatingHeart::glyphBox().height() + kSpacing + fm.height();
  const double top = (size_.height() - total) / 2;
  heartCenter_ = QPointF(size_.width() / 2, top + BeatingHeart::glyphBox().height() / 2);
}

// Makes the drag source match file_. Without a file the child is deleted, which also ends the
// hover and press reports; with one it is created once and later only given new settings.
void HeartWell::rebuildSource() {
  if (!file_) {
    delete source_;
    source_ = nullptr;
    return;
  }
  HeartDragSource::Settings s;
  s.file = file_;
  s.heartCenter = heartCenter_;
  s.frames = HeartDragFrames::frames();
  s.frameRate = HeartDragFrames::kFrameRate;
  s.onHover = [this](bool on) { setHovering(on); };
  s.onPress = [this](bool on) { setPressed(on); };
  s.onPickUp = [this] { pickUp(); };
  s.onPutDown = [this](QPointF p, QSizeF d, bool accepted) { putDown(p, d, accepted); };
  if (!source_) {
    source_ = new HeartDragSource(std::move(s), clock_, this);
    source_->setGeometry(rect());
    source_->show();
  } else {
    source_->setSettings(std::move(s));
  }
}

void HeartWell::setFile(std::optional<QString> file) {
  file_ = std::move(file);
  rebuildSource();
}

void HeartWell::setDropped(bool dropped) {
  if (dropped == dropped_) return;
  // Read while dropped_ still has its old value, because dashPhase() picks its formula by that
  // flag. Dropped 0.7 s into a march cycle, the dashes settle from -6.5 to 0.
  dashFrom_ = dashPhase();
  dashStart_ = clock_.now();
  dropped_ = dropped;
  droppedAt_ = clock_.now();
  update();
}

// Pressed wins over hovered. The latest change picks the curve: a spring after a press or release,
// an ease-out after a hover change.
double HeartWell::heartScale() const {
  const double target = pressed_ ? 0.9 : hovering_ ? 1.06 : 1.0;
  const double t = clock_.now() - scaleStart_;
  if (scaleSpring_) return kPressSpring.at({scaleFrom_, 0}, target, t).value;
  return ui::animate(ui::kEaseOut, scaleFrom_, target, t * 1000, kHover_s * 1000);
}

void HeartWell::setHovering(bool on) {
  const double now = heartScale();
  hovering_ = on;
  scaleFrom_ = now;
  scaleStart_ = clock_.now();
  scaleSpring_ = false;
  update();
}

void HeartWell::setPressed(bool on) {
  // Taken before pressed_ changes, so the animation starts from what is on screen: a settled hover
  // goes from 1.06 toward 0.9. Read afterwards, the long finished hover animation would already
  // give 0.9 and the heart would jump.
  const double now = heartScale();
  pressed_ = on;
  scaleFrom_ = now;
  scaleStart_ = clock_.now();
  scaleSpring_ = true;
  update();
}

void HeartWell::pickUp() {
  dragging_ = true;
  update();
}

// A drop taken over Claude's window hands over to the host; everything else flies the heart home.
// A refused drop over Claude still activates Claude before it falls through to flyHome.
void HeartWell::putDown(QPointF point, QSizeF displacement, bool accepted) {
  const std::optional<pid_t> claude = claudeWindow_.processIdentifier();
  const bool overClaude = claudeWindow_.ownsWindow(point, claude);
  if (overClaude) {
    workspace_.activate(*claude);
    if (accepted) {
      dragging_ = false;
      update();
      if (onDroppedInClaude_) onDroppedInClaude_();
      emit putDownHandled(point, accepted, overClaude);
      return;
    }
  }
  flyHome(displacement);
  emit putDownHandled(point, accepted, overClaude);
}

void HeartWell::flyHome(QSizeF from) {
  // The heart shows where it was released, then springs home on the next turn.
  homeFrom_ = from;
  homeStart_ = 1e18;  // held at `from` until the spring starts
  homePending_ = true;
  dragging_ = false;
  update();
  // The start time is taken when the callback runs, not now, so time spent before that turn is not
  // counted and the spring begins at the release point.
  homeTimer_ = clock_.schedule(0, [this] {
    homePending_ = false;
    homeStart_ = clock_.now();
    update();
  });
}

QSizeF HeartWell::homeOffset() const {
  if (homePending_) return homeFrom_;
  const double t = clock_.now() - homeStart_;
  if (t < 0) return homeFrom_;
  // One spring from 1 to 0 scales both axes, so the heart flies along a straight line: at k = 0.25
  // an offset of (200, -80) has shrunk to (50, -20).
  const double k = kHomeSpring.at({1, 0}, 0, t).value;
  if (ui::Spring::settled(kHomeSpring.at({1, 0}, 0, t), 0, 1e-4)) return {};
  return homeFrom_ * k;
}

// While waiting, the phase runs from 0 down to -13 in 1.4 s and wraps. 13 is one whole dash and
// gap, so the jump back to 0 cannot be seen; 0.35 s in, the phase is -3.25.
double HeartWell::dashPhase() const {
  const double t = clock_.now() - dashStart_;
  if (!dropped_) return -(kDashOn + kDashOff) * std::fmod(t, kMarch_s) / kMarch_s;
  return ui::animate(ui::kEaseOut, dashFrom_, 0, t * 1000, kSettle_s * 1000);
}

// Walks the outline side by side and cuts each side where the pattern changes. With phase -3 the
// walk starts 3 into a dash: drawn from 0 to 4, a gap to 10, the next dash from 10 to 17.
QPainterPath HeartWell::dashes(const QPolygonF& outline, double phase) {
  // Position s along the outline is drawn when (s - phase) mod (on + off) < on, as a pen's dash
  // offset `phase` would draw it.
  const double period = kDashOn + kDashOff;
  QPainterPath path;
  double s = 0;
  bool drawing = false;
  for (int i = 0; i + 1 < outline.size(); ++i) {
    const QPointF a = outline[i], b = outline[i + 1];
    const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
    if (len <= 0) continue;
    double t = 0;
    while (t < len) {
      double u = std::fmod(s + t - phase, period);
      // fmod keeps the sign of its first argument: phase 5 at the start gives -5, which becomes 8
      // and so lies in the gap.
      if (u < 0) u += period;
      const bool on = u < kDashOn;
      const double toEdge = on ? kDashOn - u : period - u;
      const double step = std::min(toEdge, len - t);
      const QPointF from = a + (b - a) * (t / len), to = a + (b - a) * ((t + step) / len);
      if (on) {
        // A dash that turns a corner stays in one subpath, so the pen joins it there instead of
        // ending it with two caps.
        if (!drawing) path.moveTo(from);
        path.lineTo(to);
      }
      drawing = on && step < toEdge;  // the dash goes on into the next side
      t += step;
      // Rounding can leave a step too small to change t; the nudge keeps the loop from standing
      // still.
      if (step <= 1e-9) t += 1e-6;
    }
    s += len;
  }
  return path;
}

QString HeartWell::caption() const { return dropped_ ? text("Added to Claude") : text("Drag into Claude"); }

QColor HeartWell::edgeColor() const {
  if (hovering_ && !dropped_) return Theme::withOpacity(Qt::white, 0.9);
  if (!hovering_ && dropped_) return Theme::withOpacity(Theme::lavender, 0.4);
  return Theme::withOpacity(Theme::lavender, 0.85);
}

void HeartWell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r(QPointF(0, 0), size_);
  const double radius = cornerRadius();
  QPainterPath shape;
  shape.addRoundedRect(r, radius, radius);

  // Floor with its inner shadow, drawn once per size and pixel ratio.
  const double dpr = std::max(1.0, p.device()->devicePixelRatioF());
  if (floor_.isNull() || floor_.devicePixelRatio() != dpr || floor_.deviceIndependentSize() != size_) {
    QImage img((size_ * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter f(&img);
    f.setRenderHint(QPainter::Antialiasing);
    f.fillPath(shape, QColor(0, 0, 0, int(0.24 * 255)));
    // The shadow: the floor's outside, offset 4 down, blurred (radius 10) and clipped to the floor.
    QImage shadow(img.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(dpr);
    shadow.fill(Qt::transparent);
    {
      QPainter sp(&shadow);
      sp.setRenderHint(QPainter::Antialiasing);
      QPainterPath outside;
      outside.addRect(r.adjusted(-30, -30, 30, 30));
      QPainterPath moved = shape.translated(0, 4);
      sp.fillPath(outside.subtracted(moved), QColor(0, 0, 0, int(0.6 * 255)));
    }
    ui::blurImage(shadow, 10 * dpr);
    f.setClipPath(shape);
    f.drawImage(QPointF(0, 0), shadow);
    f.end();
    floor_ = img;
  }
  p.drawImage(QPointF(0, 0), floor_);
  if (hovering_ && !dropped_) p.fillPath(shape, Theme::withOpacity(Theme::accent, 0.4));
  if (hovering_ && dropped_) p.fillPath(shape, Theme::withOpacity(Theme::lavender, 0.07));

  // Border, stroked inside its edge: dashes cut from the outline by hand (Qt's dasher costs
  // milliseconds per frame on a rounded rectangle).
  {
    if (outline_.isEmpty()) {
      QPainterPath o;
      // Inset by half the 1.5 wide pen, so the stroke's outer edge falls on the well's edge; the
      // radius shrinks alike to keep the corners parallel.
      o.addRoundedRect(r.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);
      const auto polys = o.toSubpathPolygons();
      if (!polys.isEmpty()) outline_ = polys.front();
    }
    QPen pen(edgeColor());
    pen.setWidthF(1.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.strokePath(dashes(outline_, dashPhase()), pen);
  }

  // Heart.
  if (!dragging_) {
    const QSizeF off = homeOffset();
    const QPointF c = heartCenter_ + QPointF(off.width(), off.height());
    const double s = heartScale();
    if (!dropped_) {
      BeatingHeart::paintGlyph(p, c, s * BeatingHeart::scale(clock_.now() - start_s_));
    } else {
      BeatingHeart::paintGlyph(p, c, s);
      // Check badge at the bottom-right of the glyph, entering with a spring.
      const double k = std::max(0.00001, kDroppedSpring.at({0, 0}, 1, clock_.now() - droppedAt_).value);
      const QPointF b = c + QPointF(BeatingHeart::glyphBox().width() / 2 - 11 + 6,
                                    BeatingHeart::glyphBox().height() / 2 - 11 + 4);
      p.save();
      p.translate(b);
      p.scale(k * s, k * s);
      p.setOpacity(std::clamp(k, 0.0, 1.0));
      p.setPen(Qt::NoPen);
      p.setBrush(Theme::withOpacity(Theme::lavender, 0.5 * 0.5));
      p.drawEllipse(QPointF(0, 0), 14, 14);
      p.setBrush(Theme::lavender);
      p.drawEllipse(QPointF(0, 0), 11, 11);
      QPen tick(Theme::ink, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(tick);
      p.setBrush(Qt::NoBrush);
      QPainterPath check;
      check.moveTo(-4.5, 0.2);
      check.lineTo(-1.3, 3.4);
      check.lineTo(4.6, -3.6);
      p.drawPath(check);
      p.restore();
    }
  }

  // Caption.
  p.setPen(Theme::lavender);
  p.setFont(Theme::font(kCaptionSize, QFont::Medium));
  const double captionTop = heartCenter_.y() + BeatingHeart::glyphBox().height() / 2 + kSpacing;
  p.drawText(QRectF(0, captionTop, size_.width(), QFontMetricsF(p.font()).height()), Qt::AlignHCenter | Qt::AlignTop,
             caption());
}

void HeartWell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Repaints run only while the well is shown. The animations read the clock, so a well shown
  // again continues at the phase it would have reached meanwhile.
  tick_ = clock_.scheduleRepeating(kTick_s, [this] { update(); });
}

void HeartWell::hideEvent(QHideEvent* event) {
  tick_.cancel();
  QWidget::hideEvent(event);
}

void HeartWell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (source_) source_->setGeometry(rect());
}

}  // namespace tovrin::handoff
