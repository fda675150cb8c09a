// In a program that ships the logo: the bear breathes on the clock while shown, and a sheet of
// every widget in each state is written for a person to look at
// (<build>/ui-shots/installer-widgets.png, and a 2× copy).
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>

#include <memory>

#include "PromptHeader.h"
#include "widgets/CompatibilityIssues.h"
#include "widgets/GlassCard.h"
#include "widgets/GlowingBear.h"
#include "widgets/MulticamKey.h"
#include "widgets/StatusMark.h"
#include "widgets/StepIndicator.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

QString shotPath(const QString& name) {
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots");
  QDir().mkpath(dir);
  return dir + "/" + name + ".png";
}

TEST(GlowingBear, WithTheLogoBreathesOnlyWhileShown) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_TRUE(Theme::logo());
  ui::VirtualClock clock;
  auto* bear = new GlowingBear(112, clock);
  test::Backdrop b(bear, 70);
  EXPECT_EQ(clock.pendingCount(), 0u);
  b.show();
  EXPECT_EQ(clock.pendingCount(), 1u);
  const QImage rest = b.picture();
  clock.advance(1.8);
  EXPECT_NEAR(bear->inhale(), 1, 1e-9);
  const QImage in = b.picture();
  EXPECT_NE(rest, in);
  // Breathing in, the glow 4 px left of the frame (about 14 px from the bear's head) is brighter.
  const int cy = 70 + 56;
  EXPECT_GT(in.pixelColor(66, cy).blue(), rest.pixelColor(66, cy).blue() + 5);
  EXPECT_GT(rest.pixelColor(66, cy).blue(), test::backdropColour().blue() + 3) << "a glow even at rest";
  // Before the welcome screen's entrance: drawn at 0.86 and opacity 0, so not at all.
  bear->setPresentation(0.86, 0);
  EXPECT_EQ(b.picture().pixelColor(70 + 56, 70 + 56), test::backdropColour());
  b.hide();
  EXPECT_EQ(clock.pendingCount(), 0u);
}

// A canvas with the window's background, captions, and widgets placed on it.
class Sheet : public QWidget {
 public:
  Sheet() { resize(1100, 960); }
  void caption(QPoint at, const QString& text) { captions_.push_back({at, text}); }
  template <class W>
  W* place(W* w, QPoint at) {
    w->setParent(this);
    w->move(at);
    return w;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Theme::backgroundGradient(QRectF(rect())));
    p.setPen(Theme::withOpacity(Qt::white, 0.5));
    p.setFont(QFont("DejaVu Sans", 9));
    for (const auto& [at, text] : captions_) p.drawText(at, text);
  }

 private:
  std::vector<std::pair<QPoint, QString>> captions_;
};

// An empty square showing where a logo-less bear's frame lies.
class FrameOutline : public QWidget {
 public:
  explicit FrameOutline(QSize size) { resize(size); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(Theme::withOpacity(Qt::white, 0.25), 1, Qt::DashLine));
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
};

TEST(WidgetSheet, EveryWidgetInEachState) {
  TOVRIN_OFFSCREEN_APP();
  Sheet sheet;
  std::vector<std::unique_ptr<ui::VirtualClock>> clocks;
  struct Timed {
    ui::VirtualClock* clock;
    double at_s;
  };
  std::vector<Timed> timed;
  auto clockAt = [&](double at_s) {
    clocks.push_back(std::make_unique<ui::VirtualClock>());
    timed.push_back({clocks.back().get(), at_s});
    return clocks.back().get();
  };

  // Breathing bear at 112: rest, half, inhaled; and the frame left without a logo.
  int y = 30;
  sheet.caption({20, y}, "GlowingBear(112): rest, half way, breathed in (1.8 s) | entering (0.86, 50 %)");
  for (int i = 0; i < 3; ++i) sheet.place(new GlowingBear(112, *clockAt(0.9 * i)), {70 + 200 * i, y + 50});
  sheet.place(new GlowingBear(112, *clockAt(0)), {870, y + 50})->setPresentation(0.86, 0.5);
  // A program without the logo draws nothing in the frame (this one ships it): the dashed line
  // marks where that empty frame would be.
  sheet.caption({660, y + 30}, "no logo: an empty 112 × 112 frame (dashed)");
  sheet.place(new FrameOutline(QSize(112, 112)), {690, y + 50});

  // Status marks.
  y = 260;
  sheet.caption({20, y}, "StatusMark: working 0 s, 0.25 s | waiting 0.2 s, 0.8 s | done | problem | done at 0.6, 50 % (swap)");
  const std::pair<StatusMark::Kind, double> marks[] = {
      {StatusMark::Kind::working, 0}, {StatusMark::Kind::working, 0.25}, {StatusMark::Kind::waiting, 0.2},
      {StatusMark::Kind::waiting, 0.8}, {StatusMark::Kind::done, 0}, {StatusMark::Kind::problem, 0}};
  for (int i = 0; i < 6; ++i)
    sheet.place(new StatusMark(marks[i].first, *clockAt(marks[i].second)), {50 + 120 * i, y + 30});
  sheet.place(new StatusMark(StatusMark::Kind::done, *clockAt(0)), {50 + 120 * 6, y + 30})->setPresentation(0.6, 0.5);

  // A header as the root view builds it, then the step indicator at every step (488 wide).
  y = 390;
  sheet.caption({20, y}, "PromptHeader + StepIndicator(2), spacing 18; StepIndicator 0, 1, 3, 4 below");
  const QStringList steps = {"Apps", "Install", "Access", "Done"};
  auto* header = sheet.place(new PromptHeader("v1.2.3"), {36, y + 14});
  header->resize(488, header->sizeHint().height());
  int rowY = y + 14 + header->height() + 18;
  for (int current : {2, 0, 1, 3, 4}) {
    auto* row = sheet.place(new StepIndicator(current, steps, *clockAt(0)), {36, rowY});
    row->resize(488, row->sizeHint().height());
    rowY += row->height() + (current == 2 ? 26 : 16);
  }

  // Key caps.
  sheet.caption({620, y}, "MulticamKey: Enable F5 | Enable (no key) | long command");
  sheet.place(new MulticamKey("Enable", MulticamKey::keyLabel(5)), {640, y + 30});
  sheet.place(new MulticamKey("Enable", std::nullopt), {760, y + 30});
  sheet.place(new MulticamKey("Enable Multi-Camera Editing", MulticamKey::keyLabel(12)), {880, y + 30});

  // Compatibility cards and a bare glass card.
  y = 700;
  sheet.caption({20, y}, "CompatibilityIssues: one issue | two with the same id, a 300-character detail, markup as text");
  auto* one = sheet.place(new CompatibilityIssues({{"upia", "Adobe plugin installer",
                                                    "Install or update Adobe Creative Cloud Desktop first."}},
                                                   [] {}),
                          {20, y + 14});
  one->resize(380, one->heightForWidth(380));
  const QString longDetail =
      QString("Premiere Pro 24.6.1 is older than the version this release needs. ").repeated(5).left(300);
  auto* two = sheet.place(new CompatibilityIssues({{"payload", "<b>Release</b> folder", longDetail},
                                                    {"payload", "Release folder", "Missing: release.json"}},
                                                   [] {}),
                          {420, y + 14});
  two->resize(380, two->heightForWidth(380));
  sheet.caption({840, y}, "GlassCard 220 × 120");
  sheet.place(new GlassCard, {840, y + 14})->resize(220, 120);

  sheet.show();
  for (const Timed& t : timed) t.clock->advance(t.at_s);

  QImage shot(sheet.size(), QImage::Format_ARGB32_Premultiplied);
  sheet.render(&shot);
  ASSERT_TRUE(shot.save(shotPath("installer-widgets")));
  QImage big(sheet.size() * 2, QImage::Format_ARGB32_Premultiplied);
  big.setDevicePixelRatio(2);
  sheet.render(&big);
  ASSERT_TRUE(big.save(shotPath("installer-widgets@2x")));
}

}  // namespace
}  // namespace tovrin::installer
