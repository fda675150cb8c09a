/*
 * Hosts the animated illustration and drives it from a clock. The first show fixes the start time;
 * from then on a repeating tick only asks for a repaint, and paintEvent works out the script time
 * from the time elapsed and hands it to the three panels. As no panel state is carried over, a
 * missed tick costs a frame but never shifts the animation.
 */
#include "OnboardingStage.h"

#include <QPainter>

#include <cmath>

#include "OnboardingChat.h"
#include "OnboardingPremiere.h"
#include "OnboardingScript.h"
#include "Theme.h"
#include "TovrinBridge.h"
#include "ui/Localization.h"

namespace tovrin::installer {

// The picture is one painted surface, so the description stands in for it as the accessible name.
// The rounded corners leave pixels untouched, which is why the widget must not be marked opaque.
OnboardingStage::OnboardingStage(ui::Clock& clock, QWidget* parent) : QWidget(parent), clock_(clock) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  setAccessibleName(description());
}

double OnboardingStage::scriptTime(double elapsed_s, bool reduceMotion) {
  if (reduceMotion) return OnboardingScript::stillFrame;
  // An elapsed 25.0 s gives 0.1 s into the second round.
  return std::fmod(elapsed_s, OnboardingScript::cycle);
}

// Before the first show there is no start time, so the script stands at 0.
double OnboardingStage::scriptTime() const {
  return scriptTime(started_ ? clock_.now() - start_ : 0.0, reduceMotion_);
}

void OnboardingStage::setReduceMotion(bool on) {
  if (on == reduceMotion_) return;
  reduceMotion_ = on;
  updateTicking();
  update();
}

QRectF OnboardingStage::chatRect(const QRectF& s) {
  return {s.left() + kPadding, s.top() + kPadding, kChatWidth, kPanelHeight};
}
QRectF OnboardingStage::bridgeRect(const QRectF& s) {
  return {s.left() + kPadding + kChatWidth, s.top() + kPadding, kBridgeWidth, kPanelHeight};
}
QRectF OnboardingStage::premiereRect(const QRectF& s) {
  const double row = s.width() - 2 * kPadding;
  // Takes the width the other two panels leave; the clamp gives 0 instead of a negative width on a
  // narrow stage, and paint() then skips this panel.
  return {s.left() + kPadding + kChatWidth + kBridgeWidth, s.top() + kPadding,
          std::max(0.0, row - kChatWidth - kBridgeWidth), kPanelHeight};
}

void OnboardingStage::paint(QPainter& p, const QRectF& s, double t, bool reduceMotion, PaintCache& cache) {
  const QRectF chat = chatRect(s), bridge = bridgeRect(s), premiere = premiereRect(s);
  const OnboardingChat chatPanel{t, chat.size()};
  const TovrinBridge bridgePanel{t, bridge.size()};
  const OnboardingPremiere premierePanel{t, premiere.size(), reduceMotion};
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // What never changes, as one picture: the stage's frame and the panels' windows.
  cache.drawPicture(p, s.topLeft(), s.size(), QStringLiteral("stage"), [&](QPainter& b) {
    const QRectF r(QPointF(0, 0), s.size());
    const QPainterPath shape = roundedRect(r, kRadius);
    QLinearGradient g(0.2 * r.width(), 0, 0.8 * r.width(), r.height());
    g.setColorAt(0, Theme::withOpacity(Theme::backgroundTop, 0.9));
    g.setColorAt(1, Theme::withOpacity(Theme::backgroundBottom, 0.95));
    b.fillPath(shape, g);
    strokeInside(b, r, kRadius, Theme::withOpacity(Theme::lavender, 0.35));
    chatPanel.paintBackdrop(b, chat.topLeft() - s.topLeft(), cache);
    if (premiere.width() > 0) premierePanel.paintBackdrop(b, premiere.topLeft() - s.topLeft(), cache);
  });
  chatPanel.paint(p, chat.topLeft(), chatPanel.frame(), cache);
  bridgePanel.paint(p, bridge.topLeft(), cache);
  if (premiere.width() > 0) premierePanel.paint(p, premiere.topLeft(), premierePanel.frame(), cache);
  p.restore();
}

// Reaches outside the stage's rectangle, so it is for the parent to call with a painter of its
// own.
void OnboardingStage::paintShadow(QPainter& p, const QRectF& s, PaintCache& cache) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  drawBlurred(p, cache, roundedRect(QRectF(QPointF(0, 0), s.size()), kRadius), Theme::accent, 30, 0.45,
              s.topLeft() + QPointF(0, 18));
  p.restore();
}

QString OnboardingStage::description() {
  return ui::localized(QStringLiteral(
      "Illustration: you ask your AI to cut an interview together, add B-roll, and put a title at the start. "
      "Through Tovrin, the clips land on a Premiere timeline, a cut is tightened, B-roll and a title are added, "
      "and your AI checks off each step. Then you ask for a multi-cam edit: Tovrin switches camera angles while "
      "Premiere glows, and a caption says to use another app until the glow fades."));
}

QSize OnboardingStage::sizeHint() const {
  return {648, int(kPanelHeight + 2 * kPadding)};
}

QSize OnboardingStage::minimumSizeHint() const {
  return {int(kChatWidth + kBridgeWidth + 2 * kPadding), int(kPanelHeight + 2 * kPadding)};
}

void OnboardingStage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), scriptTime(), reduceMotion_, cache_);
}

void OnboardingStage::showEvent(QShowEvent*) {
  // Only the first show sets the start. After hiding and showing again the script stands where the
  // clock has meanwhile taken it, not at the beginning.
  if (!started_) {
    start_ = clock_.now();
    started_ = true;
  }
  updateTicking();
}

void OnboardingStage::hideEvent(QHideEvent*) { ticker_.cancel(); }

// Brings the ticker in line with the current state, and may be called repeatedly: a still or
// hidden stage needs no ticks, and a ticker already running is left alone.
void OnboardingStage::updateTicking() {
  if (reduceMotion_ || !isVisible()) {
    ticker_.cancel();
    return;
  }
  if (!ticker_.active()) ticker_ = clock_.scheduleRepeating(kFrameInterval_s, [this] { update(); });
}

}  // namespace tovrin::installer
