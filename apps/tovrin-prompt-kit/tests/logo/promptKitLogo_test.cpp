// A program that ships the logo: the header shows it in a 40 × 40 square before the word.
#include "PromptHeader.h"
#include "Theme.h"
#include "qtTestSupport.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

namespace tovrin {
namespace {

TEST(ThemeLogo, FoundOnceInTheProgramsResources) {
  TOVRIN_OFFSCREEN_APP();
  ASSERT_TRUE(Theme::logo().has_value());
  EXPECT_EQ(Theme::logo()->size(), QSize(128, 128));
  EXPECT_EQ(&Theme::logo(), &Theme::logo());
}

TEST(PromptHeaderLogo, LogoThenFourteenPixelsThenTheWord) {
  TOVRIN_OFFSCREEN_APP();
  QWidget panel;
  panel.resize(480, 80);
  auto* header = new PromptHeader("UPDATE", &panel);
  header->setGeometry(24, 20, 432, 44);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  ASSERT_NE(header->logo(), nullptr);
  EXPECT_EQ(header->logo()->geometry(), QRect(0, 2, 40, 40));
  EXPECT_EQ(header->word()->x(), 54);
  const QImage img = test::renderTransparent(header);
  EXPECT_GT(img.pixelColor(20, 22).alpha(), 200);  // the bear's face

  QImage shot(panel.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&shot);
    QLinearGradient g(0, 0, 0, shot.height());
    g.setColorAt(0, Theme::backgroundTop);
    g.setColorAt(1, Theme::backgroundBottom);
    p.fillRect(shot.rect(), g);
  }
  panel.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_TRUE(shot.save(test::shotPath("prompt-header-logo")));
}

}  // namespace
}  // namespace tovrin
