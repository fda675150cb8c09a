/*
 * Draws a selectable row whose look follows the selection but never decides it. A click only runs
 * the row's callback; the tick changes when the owner calls setSelected(), which updates the
 * button's checked state and starts the circle's spring. The circle turns the spring's value into
 * a picture through one static paint function, which takes everything it needs as arguments apart
 * from a shared cache of blurred glows. The row itself paints just the hover fill, and its child
 * widgets draw the rest.
 */
#include "screens/AgentRow.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Badge.h"
#include "FocusRing.h"
#include "Theme.h"
#include "AgentNames.h"
#include "ui/SpringTween.h"
#include "widgets/TextBlock.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Localization.h"
#include "widgets/GlowOverhang.h"
#include "widgets/Symbols.h"

namespace tovrin::installer {

namespace {
constexpr double kRingWidth = 1.5;
constexpr double kRingOpacity = 0.25;
constexpr double kGlowOpacity = 0.45;
constexpr double kGlowRadius = 6;
constexpr double kDiscStartScale = 0.4;
constexpr double kCheckStartScale = 0.5;
constexpr double kCheckPointSize = 10;
constexpr qreal kOverhang = 16;

// One cache for all circles, so rows of the same size and pixel ratio can share a glow image.
ui::BlurredShapeCache& glowCache() {
  static ui::BlurredShapeCache cache(2);
  return cache;
}
}  // namespace

// The spring starts at the value for `on`, so a circle created ticked appears so without popping
// in.
CheckCircle::CheckCircle(bool on, ui::Clock& clock, QWidget* parent)
    : QWidget(parent), on_(on), spring_(std::make_unique<ui::SpringTween>(clock, ui::Spring{kResponse_s, kDamping}, on ? 1 : 0)) {
  setFixedSize(int(kSide), int(kSide));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // A widget cannot paint outside its own rectangle, so the circle is drawn through an overhang.
  // The glow reaches 2 × 6 = 12 px past the edge, and the 16 px margin leaves some space for the
  // spring's overshoot.
  new GlowOverhang(this, kOverhang, [this](QPainter& p) { paint(p, QRectF(rect()), progress()); });
}

CheckCircle::~CheckCircle() = default;

double CheckCircle::progress() const { return spring_->value(); }

// on_ switches at once while progress() follows with the spring, so the two differ during the
// movement.
void CheckCircle::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  spring_->animateTo(on ? 1 : 0, [this](double) { update(); });
  update();
}

// Opacities use the clamped progress, but the scales use the raw one, so an overshoot makes the
// disc and tick swell for a moment: at 1.1 they have scales 1.06 and 1.05. At 0.5 the ring is at
// half its opacity, the disc at scale 0.7 and the tick at 0.75.
void CheckCircle::paint(QPainter& p, const QRectF& frame, double progress) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = frame.center();
  const double r = std::min(frame.width(), frame.height()) / 2;
  const double shown = std::clamp(progress, 0.0, 1.0);

  // The ring, drawn inside the circle's edge, goes as the disc comes.
  if (shown < 1) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, float(kRingOpacity * (1 - shown))), kRingWidth));
    // A pen is centred on its path, so the radius gives up half the pen's width: 11 − 0.75 = 10.25
    // in a 22 px frame.
    const double rr = r - kRingWidth / 2;
    p.drawEllipse(c, rr, rr);
  }
  if (shown > 0) {
    const double discScale = std::max(0.0, kDiscStartScale + (1 - kDiscStartScale) * progress);
    const double checkScale = std::max(0.0, kCheckStartScale + (1 - kCheckStartScale) * progress);
    // Multiplied with the painter's own opacity, so a caller's fade still counts.
    p.setOpacity(p.opacity() * shown);
    p.save();
    p.translate(c);
    p.scale(discScale, discScale);
    // The glow: the disc in lavender at 45 %, blurred, kept once drawn.
    const double dpr = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
    // Leaves twice the blur radius around the disc. With r = 11 this is 23, so the image is 92
    // pixels wide at a pixel ratio of 2.
    const double half = r + 2 * kGlowRadius;
    const int side = int(std::ceil(2 * half * dpr));
    const QColor glowColour = Theme::withOpacity(Theme::lavender, kGlowOpacity);
    // The key holds what changes the image: size, colour, blur in device pixels and the radius in
    // sixteenths of a pixel. The disc's scale is left to the painter, so all steps of the
    // animation can use one image.
    const QImage glow = glowCache().get({QSize(side, side), glowColour.rgba(), kGlowRadius * dpr, 0xc4ec4u + uint64_t(r * 16)},
                                        [&](QPainter& g) {
                                          g.setRenderHint(QPainter::Antialiasing);
                                          g.translate(side / 2.0, side / 2.0);
                                          g.scale(dpr, dpr);
                                          g.setPen(Qt::NoPen);
                                          g.setBrush(glowColour);
                                          g.drawEllipse(QPointF(0, 0), r, r);
                                        });
    // Taken from the rounded-up side and not from `half`, so image pixels match device pixels at
    // fractional ratios too: at 1.25 the side is 58 and the drawn width 46.4.
    const double logical = side / dpr;
    p.drawImage(QRectF(-logical / 2, -logical / 2, logical, logical), glow);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::lavender);
    p.drawEllipse(QPointF(0, 0), r, r);
    // Drops the disc's scale, as the tick has its own, but keeps the opacity, which was set before
    // the inner save.
    p.restore();
    p.translate(c);
    p.scale(checkScale, checkScale);
    p.fillPath(symbols::checkmark(kCheckPointSize), Theme::ink);
  }
  p.restore();
}

AgentRow::AgentRow(AgentHost host, bool detected, bool selected, std::function<void()> toggle, ui::Clock& clock,
                   QWidget* parent)
    : QAbstractButton(parent), host_(host), detected_(detected), toggle_(std::move(toggle)) {
  setCheckable(true);
  setChecked(selected);
  setAttribute(Qt::WA_Hover);
  setMouseTracking(true);
  setFocusPolicy(Qt::TabFocus);
  FocusRing::attach(this, FocusRing::rounded(kHoverRadius));
  setText(agentDisplayName(host));
  setAccessibleName(agentDisplayName(host));
  setAccessibleDescription(agentDescription(host));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPaddingX, kPaddingY, kPaddingX, kPaddingY);
  row->setSpacing(14);
  circle_ = new CheckCircle(selected, clock, this);
  row->addWidget(circle_, 0, Qt::AlignVCenter);

  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(3);
  auto* nameLine = new QHBoxLayout;
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->setSpacing(8);
  name_ = new TextBlock(agentDisplayName(host), 14, QFont::Medium, Theme::text, Qt::AlignLeft, this);
  // Keeps the name from growing past its text, so the badge follows it directly and the stretch
  // takes the remaining width.
  name_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  nameLine->addWidget(name_, 0, Qt::AlignVCenter);
  if (detected_) {
    badge_ = new Badge(ui::localized(QStringLiteral("Detected")), this);
    // Lets a press on the badge fall through to the row, which is the actual button.
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    nameLine->addWidget(badge_, 0, Qt::AlignVCenter);
  }
  nameLine->addStretch(1);
  texts->addLayout(nameLine);
  description_ = new TextBlock(agentDescription(host), 11.5, QFont::Normal, Theme::secondaryText, Qt::AlignLeft, this);
  texts->addWidget(description_);
  row->addLayout(texts, 1);

  // The button does not flip its own checked state on a click, since nextCheckState() is empty. An
  // empty callback makes the click do nothing.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (toggle_) toggle_();
  });
}

// The owner may call this for every row after any change; rows already in the wanted state return
// early.
void AgentRow::setSelected(bool selected) {
  if (selected == isChecked()) return;
  setChecked(selected);
  circle_->setOn(selected);
}

void AgentRow::paintEvent(QPaintEvent*) {
  if (!hovering_) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kHoverRadius, kHoverRadius);
  p.fillPath(shape, QColor::fromRgbF(1, 1, 1, float(kHoverOpacity)));
}

void AgentRow::enterEvent(QEnterEvent* event) {
  hovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void AgentRow::leaveEvent(QEvent* event) {
  hovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// Clears the flag so that a row hidden under the pointer does not come back with its fill still
// drawn.
void AgentRow::hideEvent(QHideEvent* event) {
  hovering_ = false;
  QAbstractButton::hideEvent(event);
}

}  // namespace tovrin::installer
