/*
 * Paints a violet key with a blurred shadow, a command at its top and, when there is one, a key
 * label at its bottom. There are no child widgets: paint works out both text places from the frame
 * and the fonts, and depends on its arguments rather than on a widget. The widget keeps the
 * current texts, and its setters ask for a repaint only on a real change. On screen paint is
 * called by a GlowOverhang effect, which gives the shadow room beyond the frame.
 */
#include "widgets/MulticamKey.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Theme.h"
#include "ui/BlurredShapeCache.h"
#include "ui/Localization.h"
#include "widgets/GlowOverhang.h"

namespace tovrin::installer {

namespace {

QFont commandFont() { return Theme::font(13, QFont::DemiBold); }
QFont keyFont() { return Theme::font(11, QFont::Medium); }

QPainterPath keyShape(const QRectF& r) {
  QPainterPath p;
  p.addRoundedRect(r, MulticamKey::kCornerRadius, MulticamKey::kCornerRadius);
  return p;
}

}  // namespace

MulticamKey::MulticamKey(const QString& command, std::optional<QString> key, QWidget* parent)
    : QWidget(parent), command_(command), shownCommand_(ui::localized(command)), key_(std::move(key)) {
  setFixedSize(int(kWidth), int(kHeight));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  // Not a leak: the effect installs itself on this widget, which then owns it.
  new GlowOverhang(this, kOverhang, [this](QPainter& p) { paint(p, QRectF(rect()), shownCommand_, key_); });
}

void MulticamKey::setCommand(const QString& command) {
  if (command == command_) return;
  command_ = command;
  shownCommand_ = ui::localized(command);
  update();
}

void MulticamKey::setKey(std::optional<QString> key) {
  if (key == key_) return;
  key_ = std::move(key);
  update();
}

// 5 gives "F5"; no function key stays no value, and paint then leaves the bottom line out.
std::optional<QString> MulticamKey::keyLabel(std::optional<int> functionKey) {
  if (!functionKey) return std::nullopt;
  return QStringLiteral("F") + QString::number(*functionKey);
}

// This line hangs from the top padding and keyRect stands on the bottom one, each unaware of the
// other, so the frame must be tall enough for both.
QRectF MulticamKey::commandRect(const QRectF& frame) {
  const QRectF inner = frame.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  return QRectF(inner.left(), inner.top(), inner.width(), QFontMetricsF(commandFont()).height());
}

QRectF MulticamKey::keyRect(const QRectF& frame) {
  const QRectF inner = frame.adjusted(kPadding, kPadding, -kPadding, -kPadding);
  const qreal h = QFontMetricsF(keyFont()).height();
  return QRectF(inner.left(), inner.bottom() - h, inner.width(), h);
}

void MulticamKey::paint(QPainter& p, const QRectF& frame, const QString& command, const std::optional<QString>& key) {
  static ui::BlurredShapeCache shadowCache(2);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  // The shadow: the key's shape in violet, blurred once per size.
  const double dpr = std::max(1.0, p.device() ? p.device()->devicePixelRatioF() : 1.0);
  // The opacity is already in this colour, and so in the cache key and the image; the shadow is
  // laid down below without a further fade.
  const QColor shadowColour = Theme::withOpacity(Theme::violet, kShadowOpacity);
  const double margin = 2 * kShadowRadius;
  const QSize imageSize(int(std::ceil((frame.width() + 2 * margin) * dpr)),
                        int(std::ceil((frame.height() + 2 * margin) * dpr)));
  const QImage shadow = shadowCache.get({imageSize, shadowColour.rgba(), kShadowRadius * dpr, 0x6b3cau},
                                        [&](QPainter& g) {
                                          g.setRenderHint(QPainter::Antialiasing);
                                          // Drawn in logical units, moved in by the margin so that
                                          // the blur has twice its radius to spread on every side.
                                          g.scale(dpr, dpr);
                                          g.fillPath(keyShape(QRectF(margin, margin, frame.width(), frame.height())),
                                                     shadowColour);
                                        });
  // The target size is taken back from the rounded pixel size, so the image is not squeezed: 101
  // units at a ratio of 1.5 need 152 px, drawn 101.33 wide.
  p.drawImage(QRectF(frame.left() - margin, frame.top() - margin, imageSize.width() / dpr, imageSize.height() / dpr),
              shadow);

  const QPainterPath shape = keyShape(frame);
  p.fillPath(shape, Theme::violet);
  p.setPen(QPen(Theme::withOpacity(Theme::violetLight, 0.6), 1));
  p.setBrush(Qt::NoBrush);
  // The pen is centred on the outline, so half of its 1 px width falls outside the frame, in the
  // area the effect adds.
  p.drawPath(shape);

  const QRectF top = commandRect(frame);
  p.setFont(commandFont());
  p.setPen(Qt::white);
  // Text too long for the padded width ends in an ellipsis; it is measured with the same font that
  // draws it.
  p.drawText(top, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             QFontMetricsF(commandFont()).elidedText(command, Qt::ElideRight, top.width()));
  if (key) {
    const QRectF bottom = keyRect(frame);
    p.setFont(keyFont());
    p.setPen(Theme::withOpacity(Qt::white, 0.85));
    p.drawText(bottom, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               QFontMetricsF(keyFont()).elidedText(*key, Qt::ElideRight, bottom.width()));
  }
  p.restore();
}

// Used only when the effect is switched off; the shadow is then cut at the widget's frame.
void MulticamKey::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()), shownCommand_, key_);
}

}  // namespace tovrin::installer
