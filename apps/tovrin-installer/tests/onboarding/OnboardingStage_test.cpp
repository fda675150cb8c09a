// The stage and the onboarding screen: the clock turned into the script time (looping, or
// frozen with reduced motion and no timer), the three panels at their places, the screen's
// texts, Return as Done; and the pictures: a contact sheet of the illustration over one cycle,
// the screen at its real size.
#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>

#include "ActionButton.h"
#include "OnboardingScreen.h"
#include "OnboardingStage.h"
#include "Theme.h"
#include "pixels.h"
#include "qtTestSupport.h"

namespace tovrin::installer {
namespace {

using test::at;
using test::distance;

TEST(OnboardingStage, ScriptTimeLoopsOrFreezes) {
  EXPECT_NEAR(OnboardingStage::scriptTime(24.95, false), 0.05, 1e-9);
  EXPECT_EQ(OnboardingStage::scriptTime(49.8, false), 0.0);
  EXPECT_EQ(OnboardingStage::scriptTime(0, false), 0.0);
  EXPECT_NEAR(OnboardingStage::scriptTime(24.899, false), 24.899, 1e-12);
  EXPECT_LT(OnboardingStage::scriptTime(24.9, false), 24.9);  // never produced
  EXPECT_EQ(OnboardingStage::scriptTime(-1, false), -1.0);     // a clock running backwards
  for (double elapsed : {0.0, 3.0, 24.95, 1e6}) EXPECT_EQ(OnboardingStage::scriptTime(elapsed, true), 21.8);
}

TEST(OnboardingStage, LoopsFromItsFirstAppearanceOnTheClock) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock(100);
  OnboardingStage stage(clock);
  stage.resize(stage.sizeHint());
  clock.advance(5);  // created but not shown yet: the loop has not begun
  EXPECT_EQ(stage.scriptTime(), 0.0);
  stage.show();
  EXPECT_TRUE(stage.ticking());
  clock.advance(24.95);
  EXPECT_NEAR(stage.scriptTime(), 0.05, 1e-6);
  // Hidden, it stops ticking; shown again, the loop goes on from its first appearance.
  stage.hide();
  EXPECT_FALSE(stage.ticking());
  EXPECT_EQ(clock.pendingCount(), 0u);
  clock.advance(10);
  stage.show();
  EXPECT_NEAR(stage.scriptTime(), 10.05, 1e-6);
  // Up to 60 repaint requests a second while shown.
  const double next = clock.nextDue();
  EXPECT_NEAR(next - clock.now(), 1.0 / 60, 1e-9);
}

TEST(OnboardingStage, ReduceMotionShowsTheStillFrameWithNoTimer) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  OnboardingStage stage(clock);
  stage.resize(stage.sizeHint());
  stage.setReduceMotion(true);
  stage.show();
  EXPECT_FALSE(stage.ticking());
  EXPECT_EQ(clock.pendingCount(), 0u);
  const QImage first = tovrin::test::render(&stage);
  clock.advance(7.3);
  EXPECT_EQ(stage.scriptTime(), 21.8);
  EXPECT_EQ(tovrin::test::render(&stage), first);  // every frame the same
  // The still frame is the one painted for t = 21.8 with a steady glow.
  PaintCache cache;
  const QImage still = test::paintImage(stage.width(), stage.height(), [&](QPainter& p) {
    OnboardingStage::paint(p, QRectF(stage.rect()), 21.8, true, cache);
  });
  EXPECT_EQ(still, first);
  // Turned off while shown: the loop goes on from the first appearance, with its timer.
  stage.setReduceMotion(false);
  EXPECT_TRUE(stage.ticking());
  EXPECT_NEAR(stage.scriptTime(), 7.3, 1e-9);
  stage.setReduceMotion(true);
  EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(OnboardingStage, PanelsSideBySide) {
  const QRectF stage(0, 0, 648, 318);
  EXPECT_EQ(OnboardingStage::chatRect(stage), QRectF(14, 14, 248, 290));
  EXPECT_EQ(OnboardingStage::bridgeRect(stage), QRectF(262, 14, 34, 290));
  EXPECT_EQ(OnboardingStage::premiereRect(stage), QRectF(296, 14, 338, 290));
}

TEST(OnboardingStage, OneAccessibleElementWithTheLongLabel) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  OnboardingStage stage(clock);
  EXPECT_TRUE(stage.accessibleName().startsWith("Illustration: you ask your AI to cut an interview together"));
  EXPECT_TRUE(stage.accessibleName().endsWith("and a caption says to use another app until the glow fades."));
  EXPECT_TRUE(stage.children().isEmpty());
}

// The illustration at a dozen moments of one cycle, in one picture.
TEST(OnboardingStage, ContactSheet) {
  TOVRIN_OFFSCREEN_APP();
  const double times[] = {0, 1, 2.5, 4, 6, 8.8, 12, 15, 18.7, 21.8, 23, 24.8};
  constexpr int kStageW = 648, kStageH = 318, kMarginX = 24, kMarginTop = 30, kMarginBottom = 40;
  constexpr int kTileW = kStageW + 2 * kMarginX, kTileH = kStageH + kMarginTop + kMarginBottom, kColumns = 3;
  QImage sheet(kColumns * kTileW, 4 * kTileH, QImage::Format_ARGB32_Premultiplied);
  PaintCache cache;
  {
    QPainter p(&sheet);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
      const QRectF tile((i % kColumns) * kTileW, (i / kColumns) * kTileH, kTileW, kTileH);
      p.fillRect(tile, Theme::backgroundGradient(tile));
      p.setPen(Theme::text);
      p.setFont(Theme::font(14, QFont::Bold));
      p.drawText(tile.adjusted(kMarginX, 6, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                 QStringLiteral("t = %1 s").arg(times[i]));
      const QRectF stage(tile.left() + kMarginX, tile.top() + kMarginTop, kStageW, kStageH);
      OnboardingStage::paintShadow(p, stage, cache);
      OnboardingStage::paint(p, stage, times[i], false, cache);
    }
  }
  ASSERT_TRUE(sheet.save(QStringLiteral(TOVRIN_PNG_DIR "/onboarding-contact-sheet.png")));
}

struct Screen {
  ui::VirtualClock clock;
  int done = 0;
  OnboardingScreen screen{clock, [this] { ++done; }};
};

TEST(OnboardingScreen, TextsStageAndDone) {
  TOVRIN_OFFSCREEN_APP();
  Screen s;
  EXPECT_EQ(s.screen.title()->text(), "Here's How It Works");
  EXPECT_EQ(s.screen.sentence()->text(), "Ask your AI for an edit in plain words, and Tovrin makes it in Premiere.");
  ASSERT_EQ(s.screen.instructions().size(), 2u);
  EXPECT_EQ(s.screen.instructions()[0]->text(), "Restart Premiere and your selected agents to load Tovrin.");
  EXPECT_EQ(s.screen.instructions()[1]->text(), "Start a new chat and ask for an edit with Tovrin.");
  EXPECT_EQ(s.screen.instructionNumbers()[0]->accessibleName(), "1");
  EXPECT_EQ(s.screen.instructionNumbers()[1]->accessibleName(), "2");
  EXPECT_EQ(s.screen.doneButton()->text(), "Done");
  EXPECT_EQ(s.screen.doneButton()->style(), ActionButton::Style::primary);
  EXPECT_EQ(s.screen.doneButton()->minWidth(), 180);
  EXPECT_EQ(s.screen.title()->textFormat(), Qt::PlainText);
  EXPECT_EQ(s.screen.title()->font().pixelSize(), 20);
  EXPECT_EQ(s.screen.title()->font().weight(), QFont::DemiBold);

  s.screen.resize(s.screen.sizeHint());
  s.screen.show();
  EXPECT_EQ(s.screen.width(), OnboardingScreen::kWidth);
  // Top to bottom with the gaps of the layout.
  const QRect title = s.screen.title()->geometry(), sentence = s.screen.sentence()->geometry();
  const QRect stage = s.screen.stage()->geometry(), done = s.screen.doneButton()->geometry();
  const QRect steps = s.screen.instructions()[0]->parentWidget()->parentWidget()->geometry();
  EXPECT_EQ(title.top(), 4);
  EXPECT_EQ(sentence.top(), title.bottom() + 1 + 6);
  EXPECT_EQ(stage.top(), sentence.bottom() + 1 + 22);
  EXPECT_EQ(stage.size(), QSize(648, 318));
  EXPECT_EQ(steps.top(), stage.bottom() + 1 + 24);
  EXPECT_EQ(done.top(), steps.bottom() + 1 + 26);
  EXPECT_NEAR(done.center().x(), 324, 1);
  EXPECT_NEAR(steps.center().x(), 324, 1);
  EXPECT_EQ(s.screen.height(), done.bottom() + 1);

  // The numbers: ink digits on lavender discs.
  const QImage image = tovrin::test::render(&s.screen);
  const QRect disc = s.screen.instructionNumbers()[0]->geometry().translated(
      s.screen.instructionNumbers()[0]->parentWidget()->mapTo(&s.screen, QPoint(0, 0)));
  EXPECT_LE(distance(at(image, disc.left() + 3, disc.center().y()), Theme::lavender), 2);
  bool ink = false;
  for (int x = disc.left() + 6; x < disc.right() - 5; ++x)
    for (int y = disc.top() + 5; y < disc.bottom() - 4; ++y) ink = ink || distance(at(image, x, y), Theme::ink) <= 24;
  EXPECT_TRUE(ink);

  // A click and Return both run Done (Return where the window is the active one).
  s.screen.activateWindow();
  QApplication::setActiveWindow(&s.screen);
  QTest::mouseClick(s.screen.doneButton(), Qt::LeftButton, {}, s.screen.doneButton()->rect().center());
  EXPECT_EQ(s.done, 1);
  QTest::keyClick(&s.screen, Qt::Key_Return);
  EXPECT_EQ(s.done, 2);
  QTest::keyClick(&s.screen, Qt::Key_Enter);
  EXPECT_EQ(s.done, 3);
}

TEST(OnboardingScreen, PictureAtItsRealSize) {
  TOVRIN_OFFSCREEN_APP();
  // In the installer's wide layout: 720 wide, content 36 in from each side.
  ui::VirtualClock clock;
  QWidget window;
  window.setAttribute(Qt::WA_StyledBackground);
  window.setAutoFillBackground(true);
  OnboardingScreen screen(clock, [] {}, &window);
  screen.setReduceMotion(true);
  screen.move(36, 12);
  screen.resize(screen.sizeHint());
  window.resize(720, screen.height() + 12 + 30);
  QPalette palette;
  palette.setBrush(QPalette::Window, Theme::backgroundGradient(QRectF(window.rect())));
  window.setPalette(palette);
  window.show();
  const QImage image = tovrin::test::render(&window);
  ASSERT_TRUE(image.save(QStringLiteral(TOVRIN_PNG_DIR "/onboarding-screen.png")));
  // The stage's frame: its lavender outline at the middle of its top edge.
  const QRect stage = screen.stage()->geometry().translated(36, 12);
  const QColor edge = at(image, stage.center().x(), stage.top() + 0.5);
  EXPECT_GT(edge.red(), 60) << test::str(edge);
}

}  // namespace
}  // namespace tovrin::installer
