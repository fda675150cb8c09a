// The chat's pieces: the check mark's two halves, the working dots' phases, the avatars and the
// prompt bar's layout (stable line breaks while a word is typed, the caret's room kept).
#include <gtest/gtest.h>

#include <QTextLine>

#include "ChatGlyphs.h"
#include "ChatPromptBar.h"
#include "PaintCache.h"
#include "Theme.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using test::at;
using test::distance;
using test::paintImage;

QImage check(double progress) {
  return paintImage(24, 24, [&](QPainter& p) { ChatCheck{progress, 24}.paint(p, QPointF(0, 0)); });
}

TEST(ChatCheck, DiscThenTick) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_TRUE(test::transparent(check(0)));
  EXPECT_TRUE(test::transparent(check(-1)));
  // Half way: the whole disc, no ink yet.
  const QImage half = check(0.5);
  EXPECT_LE(distance(at(half, 12, 12), Theme::mint), 1);
  EXPECT_LE(distance(at(half, 10, 15.5), Theme::mint), 1);
  // A quarter: the disc at half opacity.
  EXPECT_NEAR(qAlpha(check(0.25).pixel(12, 12)), 128, 2);
  // Complete: ink along the tick, at its corner and both ends; 1.5 draws the same.
  const QImage done = check(1);
  for (QPointF p : {QPointF(10.2, 16), QPointF(6.8, 12.8), QPointF(17.2, 8.8), QPointF(14, 12.1)})
    EXPECT_LE(distance(at(done, p.x(), p.y()), Theme::ink), 40) << p.x() << "," << p.y();
  EXPECT_EQ(done, check(1.5));
  // Three quarters: the tick half drawn, its far end still mint.
  const QImage part = check(0.75);
  EXPECT_LE(distance(at(part, 8, 14), Theme::ink), 40);
  EXPECT_LE(distance(at(part, 16.5, 9.5), Theme::mint), 1);
  // The trimmed path: half of the length of both strokes.
  const QPainterPath halfTick = ChatCheck::tick(0.5, 24);
  EXPECT_NEAR(halfTick.length(), ChatCheck::tick(1, 24).length() / 2, 1e-9);
  EXPECT_TRUE(ChatCheck::tick(0, 24).isEmpty());
}

TEST(ChatWorkingDots, PhasesAtTimeZero) {
  const auto d = ChatWorkingDots{0}.dots();
  EXPECT_NEAR(d[0].opacity, 0.675, 1e-12);
  EXPECT_NEAR(d[0].raised, 0.75, 1e-12);
  // The others a little behind: phase (sin(−2π·0.22 i) + 1) / 2.
  for (int i = 1; i < 3; ++i) {
    const double phase = (std::sin(-2 * M_PI * 0.22 * i) + 1) / 2;
    EXPECT_NEAR(d[size_t(i)].opacity, 0.35 + 0.65 * phase, 1e-12);
    EXPECT_NEAR(d[size_t(i)].raised, 1.5 * phase, 1e-12);
  }
  // 2.4 pulses a second.
  const auto later = ChatWorkingDots{1 / 2.4}.dots();
  EXPECT_NEAR(later[2].opacity, d[2].opacity, 1e-9);
}

TEST(ChatAvatar, YouAndTheAgent) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  const QImage you = paintImage(20, 20, [&](QPainter& p) { ChatAvatar{ChatAvatar::Speaker::you, 20}.paint(p, {}, cache); });
  EXPECT_LE(distance(at(you, 10, 2), Theme::lavender), 2);
  bool ink = false;
  for (int x = 4; x < 16; ++x) ink = ink || distance(you.pixelColor(x, 10), Theme::ink) < 60;
  EXPECT_TRUE(ink);
  const QImage ai = paintImage(20, 20, [&](QPainter& p) { ChatAvatar{ChatAvatar::Speaker::ai, 20}.paint(p, {}, cache); });
  EXPECT_LE(distance(at(ai, 3, 10), Theme::backgroundTop), 2);           // the disc
  EXPECT_LE(distance(at(ai, 10, 9), Theme::lavender), 30);               // the large star
  EXPECT_GT(distance(at(ai, 0.5, 10), Theme::backgroundTop), 10);        // the ring
}

TEST(SparkleGlyph, FittedAsASquare) {
  TOVRIN_OFFSCREEN_APP();
  const QImage image = paintImage(48, 24, [](QPainter& p) { SparkleGlyph().paint(p, QRectF(0, 0, 48, 24)); });
  // The square is 24 wide and centred: 12 … 36. The large star's points at (12 + 12, 1.5) and
  // (12 + 3.5, 10); the small star around (12 + 19.5, 18.75).
  EXPECT_EQ(qAlpha(image.pixel(5, 10)), 0);
  EXPECT_LE(distance(at(image, 24, 10), Theme::lavender), 2);
  EXPECT_LE(distance(at(image, 31.5, 18.75), Theme::gold), 2);
}

std::vector<int> lineStarts(const QString& text, const QString& pending, double width) {
  PaintCache cache;
  return ChatPromptBar{text, pending, QStringLiteral("Ask for an edit"), true, 0}.layout(width, cache).lineStarts;
}

TEST(ChatPromptBar, LineBreaksStayWhileAWordIsTyped) {
  TOVRIN_OFFSCREEN_APP();
  const QString s = QStringLiteral("Use Tovrin to cut my interview");
  for (double width : {110.0, 140.0, 170.0}) {
    // The breaks of the whole string, then of every split of it into typed and pending.
    const auto whole = lineStarts(s, {}, width);
    ASSERT_GT(whole.size(), 1u) << width;  // it wraps
    for (int n = 1; n <= s.size(); ++n) EXPECT_EQ(lineStarts(s.left(n), s.mid(n), width), whole) << width << " " << n;
  }
}

TEST(ChatPromptBar, HiddenCaretChangesNothingElse) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  ChatPromptBar shown{QStringLiteral("Use Tovrin to cut my int"), QStringLiteral("erview"), QStringLiteral("Ask for an edit"), true, 0};
  ChatPromptBar hidden = shown;
  hidden.caret = false;
  const auto a = shown.layout(228, cache), b = hidden.layout(228, cache);
  EXPECT_EQ(a.caret, b.caret);
  EXPECT_EQ(a.lineStarts, b.lineStarts);
  EXPECT_EQ(a.size, b.size);
  const int w = 228, h = int(std::ceil(a.size.height()));
  const QImage on = paintImage(w, h, [&](QPainter& p) { shown.paint(p, {}, a, cache); });
  const QImage off = paintImage(w, h, [&](QPainter& p) { hidden.paint(p, {}, b, cache); });
  // Only the caret's pixels differ; there the caret is lavender.
  const QRect caret = a.caret.toAlignedRect();
  int differing = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (on.pixel(x, y) != off.pixel(x, y)) {
        ++differing;
        EXPECT_TRUE(caret.contains(x, y)) << x << "," << y;
      }
  EXPECT_GT(differing, 5);
  int best = 255;
  for (int x = caret.left(); x <= caret.right(); ++x)
    best = std::min(best, distance(on.pixelColor(x, int(a.caret.center().y())), Theme::lavender));
  EXPECT_LE(best, 70);  // a 1.5 pt bar at a fractional x covers no pixel fully
  // The caret stands 1.25 pt past the last typed character and takes no room of its own.
  const QTextLine line = a.block->layout->lineAt(0);
  EXPECT_NEAR(a.caret.left() - a.column.left(), line.cursorToX(24) + 1.25, 1e-9);
  EXPECT_NEAR(line.cursorToX(24 + 1), line.cursorToX(24), 1e-6);
  EXPECT_EQ(a.caret.width(), 1.5);
}

TEST(ChatPromptBar, PlaceholderAndSendButton) {
  TOVRIN_OFFSCREEN_APP();
  PaintCache cache;
  ChatPromptBar empty{{}, {}, QStringLiteral("Ask for an edit"), true, 0};
  ChatPromptBar typed{QStringLiteral("U"), {}, QStringLiteral("Ask for an edit"), true, 0};
  const auto le = empty.layout(228, cache), lt = typed.layout(228, cache);
  // Empty: the caret comes first, before the placeholder.
  EXPECT_NEAR(le.caret.left(), le.column.left() + 1.25, 1e-9);
  EXPECT_EQ(le.block->layout->text(), QString(QChar(0x00A0)) + "Ask for an edit");
  EXPECT_EQ(le.lineStarts, std::vector<int>{0});
  // One line: the bar is the send button's 19 pt plus 5 above and below.
  EXPECT_EQ(le.size.height(), 29);
  EXPECT_EQ(le.send, QRectF(228 - 5 - 19, 5, 19, 19));
  const QImage dim = paintImage(228, 29, [&](QPainter& p) { empty.paint(p, {}, le, cache); });
  const QImage lit = paintImage(228, 29, [&](QPainter& p) { typed.paint(p, {}, lt, cache); });
  const QPointF rim = le.send.center() + QPointF(7, 0);  // on the disc, off the arrow
  EXPECT_LE(distance(at(lit, rim.x(), rim.y()), Theme::lavender), 2);
  EXPECT_LE(distance(at(dim, rim.x(), rim.y()), test::blend(Theme::backgroundBottom, Theme::lavender, 0.35)), 3);
  // Pressed: smaller, with a glow around it.
  ChatPromptBar pressed = typed;
  pressed.press = 1;
  const QImage down = paintImage(228, 29, [&](QPainter& p) { pressed.paint(p, {}, lt, cache); });
  const QPointF edge = le.send.center() + QPointF(9, 0);  // inside the disc at rest, outside when pressed
  EXPECT_LE(distance(at(lit, edge.x(), edge.y()), Theme::lavender), 60);
  EXPECT_GT(distance(at(down, edge.x(), edge.y()), Theme::lavender), 60);
}

}  // namespace
}  // namespace tovrin::installer
