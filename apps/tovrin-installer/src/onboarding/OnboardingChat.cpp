/*
 * Plays a fixed two-exchange chat script as a function of time. frame() turns t into plain values
 * for the prompt bar and the two exchange blocks, and the painting code stacks those values into
 * bubbles without deciding any timing. The backdrop has to be drawn before the moving part, whose
 * top fade relies on the window's face colour being underneath. Both blocks start at the same top
 * position, so the script's times keep them from covering each other. Row heights grow and shrink
 * with their animations, which makes everything below them slide.
 */
#include "OnboardingChat.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <functional>

#include "ChatGlyphs.h"
#include "ChatPromptBar.h"
#include "PaintCache.h"
#include "Theme.h"
#include "ui/Localization.h"

namespace tovrin::installer {
namespace {

namespace S = OnboardingScript;

// At v = 0 the row is invisible, at 0.94 scale and 8 lower. At v = 0.5 it is already fully opaque,
// with scale 0.97 and 4 still to rise, so the movement outlasts the fade.
OnboardingChat::Row popRow(double t, double start) {
  const double v = S::springValue(S::pop, t - start);
  return {v, std::min(2 * v, 1.0), 0.94 + 0.06 * v, (1 - v) * 8};
}

// The first `count` characters (grapheme clusters) of `text`.
QString leadingCharacters(const QString& text, int count) {
  // Cutting at grapheme boundaries keeps an accent or a joined emoji from being split halfway
  // through typing.
  if (count <= 0) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  qsizetype at = 0;
  while (n < count && (at = finder.toNextBoundary()) != -1) ++n;
  // The finder returns −1 when the text runs out before `count` is reached, and then the whole
  // text is the answer.
  return at == -1 ? text : text.left(at);
}

// Counts the boundaries after the start, which equals the number of clusters; an empty text gives
// 0. It must count the same units as leadingCharacters(), or typing would end early or late.
int characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// Layout constants of the chat window.
constexpr double kSide = 10, kBottom = 10, kTitleBar = 28, kBarGap = 8, kTopPad = 2;
constexpr double kAvatar = 20, kAvatarGap = 6, kRowGap = 9;
constexpr double kBubblePadX = 9, kUserPadY = 7, kAnswerTop = 7, kAnswerBottom = 2;
constexpr double kStepHeight = 19, kDotsHeight = 15, kDoneHeight = 21;
// The dots bob up to 1.5 pt; their row leaves room for that above them.
constexpr double kDotsBob = 1.5;
constexpr double kGlyphAllowance = 2;

// The same arguments as ChatPromptBar::font(), so a sent prompt looks in its bubble as it did in
// the bar.
QFont bubbleFont() { return Theme::font(10.5, QFont::Medium); }
QFont stepFont() { return Theme::font(10, QFont::DemiBold); }
QFont doneFont() { return Theme::font(10, QFont::Bold); }

// `draw` works in coordinates whose origin is the row's top-left corner, which is also the fixed
// point of the scaling. The row's opacity multiplies the painter's, so a block that is fading out
// takes its rows with it.
void withRow(QPainter& p, QPointF at, const OnboardingChat::Row& row, const std::function<void()>& draw) {
  if (row.opacity <= 0) return;
  p.save();
  p.setOpacity(p.opacity() * row.opacity);
  p.translate(at + QPointF(0, row.dy));
  p.scale(row.scale, row.scale);
  draw();
  p.restore();
}

}  // namespace

// Times are on the same scale as t. Each exchange needs as many checks as steps, since frame()
// pairs them by index and drops any surplus. The first exchange finishes scrolling away at 15.3,
// exactly when the second is sent; moving one without the other would make the two blocks overlap
// or leave a gap.
const std::array<OnboardingChat::Exchange, 2>& OnboardingChat::script() {
  static const std::array<Exchange, 2> exchanges{{
      {QStringLiteral("Use Tovrin to cut my interview together, add some B-roll, and put a title at the start."),
       {QStringLiteral("Read the transcript"), QStringLiteral("Built a new sequence"), QStringLiteral("Tightened a cut"),
        QStringLiteral("Added B-roll"), QStringLiteral("Added a title")},
       {0.7, 2.9},
       3.05,
       3.35,
       {3.8, 5.1, 6.85, 8.15, 9.4},
       {3.35, 9.6},
       9.9,
       {14.55, 15.3}},
      {QStringLiteral("Now cut my panel to whoever's talking."),
       {QStringLiteral("Turned on multi-cam"), QStringLiteral("Switched to camera 2"),
        QStringLiteral("Switched to camera 3")},
       {14.3, 15.2},
       15.3,
       15.6,
       {16.6, 18.6, 20.6},
       {15.6, 20.85},
       21.2,
       {23.9, 24.65}},
  }};
  return exchanges;
}

OnboardingChat::Frame OnboardingChat::frame() const {
  Frame f;
  const auto& exchanges = script();

  // The prompt bar.
  for (const Exchange& x : exchanges) {
    // Runs on past the end of typing until the send, so the finished prompt rests in the bar for a
    // moment (2.9 to 3.05 in the first exchange). From the send on, the bar is empty again.
    if (!(x.typing.lower <= t && t < x.send)) continue;
    const QString prompt = ui::localized(x.prompt);
    const double progress = S::ease(S::linear, t, x.typing.lower, x.typing.upper);
    // The English second prompt has 38 characters, so half the progress shows 19 of them: "Now cut
    // my panel to".
    f.barText = leadingCharacters(prompt, int(std::round(progress * characterCount(prompt))));
    // After a space, or before the first character, no word is under way and nothing is pending.
    // With "Use To" typed, the pending part is "vrin".
    if (!f.barText.isEmpty() && !f.barText.back().isSpace()) {
      qsizetype end = f.barText.size();
      while (end < prompt.size() && !prompt[end].isSpace()) ++end;
      f.pending = prompt.mid(f.barText.size(), end - f.barText.size());
    }
    break;
  }
  bool typing = false;
  for (const Exchange& x : exchanges) typing = typing || (x.typing.lower <= t && t <= x.typing.upper);
  // The caret is steady while typing and otherwise blinks, shown for the first 0.55 of each unit
  // of t: visible at 3.2, hidden at 3.7.
  f.caret = typing || t - std::trunc(t) < 0.55;
  for (const Exchange& x : exchanges) f.press = std::max(f.press, S::pulse(t - x.send, S::sendPress));

  // The two exchange blocks.
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const Exchange& x = exchanges[i];
    Block& b = f.blocks[i];
    b.scroll = S::ease(S::easeInOut, t, x.scrollAway.lower, x.scrollAway.upper);
    b.opacity = 1 - b.scroll;
    // Left unset before the send, which tells the painter to give the row neither ink nor room.
    if (t >= x.send) b.user = popRow(t, x.send);
    if (t < x.reply) continue;
    Answer a;
    a.row = popRow(t, x.reply);
    for (size_t k = 0; k < x.steps.size() && k < x.checks.size(); ++k) {
      const double c = x.checks[k];
      Step s;
      s.text = ui::localized(x.steps[k]);
      // The row opens before its check mark starts. For a check at 3.8 it fades in from 3.48 to
      // 3.76, while the mark runs from 3.68 to 4.04.
      s.opacity = S::ease(S::easeOut, t, c - 0.32, c - 0.04);
      s.height = s.opacity * kStepHeight;
      s.dy = (1 - s.opacity) * 8;
      s.check = S::ease(S::easeOut, t, c - 0.12, c + 0.24);
      a.steps.push_back(s);
    }
    // The dots' row opens in the 0.2 after the reply and closes in the last 0.25 of the working
    // time: 9.35 to 9.6 in the first exchange.
    a.dots.presence = S::ease(S::easeOut, t, x.reply, x.reply + 0.2) *
                      (1 - S::ease(S::easeOut, t, x.working.upper - 0.25, x.working.upper));
    // The dots fade out while a step arrives. For the check at 5.1 they go from 4.7 to 4.8 and
    // return from 5.12 to 5.32. The largest dip wins, so neighbouring checks don't add up.
    for (double c : x.checks)
      a.dots.dip = std::max(a.dots.dip, S::ease(S::easeOut, t, c - 0.4, c - 0.3) *
                                            (1 - S::ease(S::easeOut, t, c + 0.02, c + 0.22)));
    a.dots.opacity = (1 - a.dots.dip) * a.dots.presence;
    // Height follows presence alone; if the dip counted too, the bubble would shrink and grow at
    // each check.
    a.dots.height = a.dots.presence * kDotsHeight;
    // Room for "Done" opens from 0.2 before its time, so the pop, which starts at that time, isn't
    // cut off by a closed row.
    a.done.e = S::ease(S::easeOut, t, x.done - 0.2, x.done + 0.1);
    a.done.v = S::springValue(S::pop, t - x.done);
    a.done.height = a.done.e * kDoneHeight;
    a.done.scale = 0.85 + 0.15 * a.done.v;
    a.done.opacity = std::min(2 * a.done.v, 1.0);
    b.answer = std::move(a);
  }
  return f;
}

void OnboardingChat::paint(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  paintBackdrop(p, topLeft, cache);
  paint(p, topLeft, frame(), cache);
}

void OnboardingChat::paintBackdrop(QPainter& p, QPointF topLeft, PaintCache& cache) const {
  const double w = size.width(), h = size.height();
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(topLeft);
  const QRectF window(0, 0, w, h);
  p.fillPath(roundedRect(window, 14), Theme::backgroundTop);
  strokeInside(p, window, 14, Theme::withOpacity(Theme::lavender, 0.35));
  double x = kSide;
  WindowDots().paint(p, QPointF(x, kTitleBar / 2));
  // With the default constants the sparkle starts at 10 + 26 + 10 = 46 and the title at 46 + 19 =
  // 65.
  x += WindowDots::kWidth + 3 + 7;
  SparkleGlyph().paint(p, QRectF(x, kTitleBar / 2 - 6, 12, 12));
  x += 12 + 7;
  const auto title = cache.text({ui::localized(QStringLiteral("Your AI")), Theme::font(10.5, QFont::DemiBold)});
  title->draw(p, QPointF(x, (kTitleBar - title->size.height()) / 2), Theme::text);
  p.restore();
}

// The frame should come from this object at its current t: the working dots take their pulse from
// t directly, not from the frame.
void OnboardingChat::paint(QPainter& p, QPointF topLeft, const Frame& f, PaintCache& cache) const {
  const double w = size.width(), h = size.height();
  const double inner = w - 2 * kSide;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(topLeft);

  // The prompt bar at the bottom.
  ChatPromptBar bar{f.barText, f.pending, ui::localized(QStringLiteral("Ask for an edit")), f.caret, f.press};
  const ChatPromptBar::Layout barLayout = bar.layout(inner, cache);
  // The bar's bottom edge is fixed, so a prompt that wraps pushes its top up and shortens the
  // conversation area.
  const double barTop = h - kBottom - barLayout.size.height();
  bar.paint(p, QPointF(kSide, barTop), barLayout, cache);

  // The conversation, between the title bar and the prompt bar, its top 4 % fading out. Over the
  // window's even face, laying that face over the band with falling opacity gives exactly what
  // masking the content would.
  const QRectF area(kSide, kTitleBar, inner, std::max(0.0, barTop - kBarGap - kTitleBar));
  if (area.height() >= 1) {
    p.save();
    p.setClipRect(area, Qt::IntersectClip);
    p.translate(area.topLeft());
    const double bubbleMax = inner - kAvatar - kAvatarGap;
    for (const Block& b : f.blocks) {
      if (!b.user && !b.answer) continue;
      if (b.opacity <= 0) continue;
      p.save();
      p.setOpacity(p.opacity() * b.opacity);
      // A full scroll moves the block by the whole window height, more than the area is high.
      p.translate(0, kTopPad - b.scroll * h);
      double y = 0;
      // The frame stores no script index, so it is recovered from the block's place in the array;
      // blocks and script must keep the same order.
      size_t index = size_t(&b - f.blocks.data());
      const Exchange& x = script()[index];
      if (b.user) {
        const auto text = cache.text({ui::localized(x.prompt), bubbleFont(), bubbleMax - 2 * kBubblePadX,
                                      ChatPromptBar::kLineSpacing});
        // The user's bubble hugs its measured text, while the agent's below always takes the full
        // width.
        const QSizeF bubble(text->size.width() + 2 * kBubblePadX, text->size.height() + 2 * kUserPadY);
        withRow(p, QPointF(0, y), *b.user, [&] {
          ChatAvatar{ChatAvatar::Speaker::you, kAvatar}.paint(p, QPointF(0, 0), cache);
          const QRectF r(kAvatar + kAvatarGap, 0, bubble.width(), bubble.height());
          p.fillPath(roundedRect(r, 4, 12, 12, 12), Theme::withOpacity(Qt::white, 0.09));
          text->draw(p, r.topLeft() + QPointF(kBubblePadX, kUserPadY), Theme::text);
        });
        // Uses the row's full size even while it is still popping in, so the answer below never
        // shifts with the spring.
        y += std::max(kAvatar, bubble.height()) + kRowGap;
      }
      if (b.answer) {
        const Answer& a = *b.answer;
        double content = 0;
        // The bubble is as tall as its rows are at this moment. Once the first exchange is
        // finished that is 5 × 19 for the steps, 0 for the dots and 21 for "Done": 116, or 125
        // with the padding.
        for (const Step& s : a.steps) content += s.height;
        content += a.dots.height + a.done.height;
        const QRectF r(kAvatar + kAvatarGap, 0, bubbleMax, kAnswerTop + content + kAnswerBottom);
        withRow(p, QPointF(0, y), a.row, [&] {
          ChatAvatar{ChatAvatar::Speaker::ai, kAvatar}.paint(p, QPointF(0, 0), cache);
          p.fillPath(roundedRect(r, 4, 12, 12, 12), Theme::withOpacity(Qt::white, 0.055));
          const double left = r.left() + kBubblePadX, width = r.width() - 2 * kBubblePadX;
          double sy = r.top() + kAnswerTop;
          for (const Step& s : a.steps) {
            if (s.height > 0 && s.opacity > 0) {
              p.save();
              // Clipped to the row's growing height; the clip reaches a little above the row,
              // where nothing else is drawn, so glyph tops rasterised above the line survive.
              p.setClipRect(QRectF(left, sy - kGlyphAllowance, width, s.height + kGlyphAllowance), Qt::IntersectClip);
              p.setOpacity(p.opacity() * s.opacity);
              const auto label = cache.text({s.text, stepFont()});
              const double rowHeight = std::max(12.0, label->size.height());
              // Mark and label share this centre line, which keeps them level whatever the label
              // font's height.
              const double mid = sy + s.dy + rowHeight / 2;
              ChatCheck{s.check, 12}.paint(p, QPointF(left, mid - 6));
              label->draw(p, QPointF(left + 12 + 6, mid - label->size.height() / 2), Theme::text);
              p.restore();
            }
            // Advances by the animated height, the same amount summed into the bubble, so the rows
            // end exactly at its bottom padding.
            sy += s.height;
          }
          if (a.dots.height > 0 && a.dots.opacity > 0) {
            p.save();
            p.setClipRect(QRectF(left, sy, width, a.dots.height), Qt::IntersectClip);
            p.setOpacity(p.opacity() * a.dots.opacity);
            // The centre lies 3.5 below the row's top: a dot at full height reaches 2 + 1.5 above
            // it, just touching the clip's edge.
            ChatWorkingDots{t}.paint(p, QPointF(left + 2, sy + kDotsBob + ChatWorkingDots::kHeight / 2));
            p.restore();
          }
          sy += a.dots.height;
          if (a.done.height > 0 && a.done.opacity > 0) {
            p.save();
            p.setClipRect(QRectF(left, sy - kGlyphAllowance, width, a.done.height + kGlyphAllowance),
                           Qt::IntersectClip);
            p.setOpacity(p.opacity() * a.done.opacity);
            const auto label = cache.text({ui::localized(QStringLiteral("Done")), doneFont()});
            const double rowHeight = std::max(6.0, label->size.height());
            const QPointF leading(left, sy + 2 + rowHeight / 2);
            // Puts the origin at the middle of the line's left edge, so the pop grows the dot and
            // label rightwards from there.
            p.translate(leading);
            p.scale(a.done.scale, a.done.scale);
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::mint);
            p.drawEllipse(QRectF(0, -3, 6, 6));
            label->draw(p, QPointF(6 + 5, -label->size.height() / 2), Theme::mint);
            p.restore();
          }
        });
      }
      p.restore();
    }
    // The top fade.
    QLinearGradient fade(0, 0, 0, area.height() * 0.04);
    fade.setColorAt(0, Theme::backgroundTop);
    fade.setColorAt(1, Theme::withOpacity(Theme::backgroundTop, 0));
    // Painted after the blocks, so it covers them as they scroll under the title bar. In an area
    // 200 high the band is 8.
    p.fillRect(QRectF(0, 0, area.width(), area.height() * 0.04), fade);
    p.restore();
  }
  p.restore();
}

}  // namespace tovrin::installer
