// A program that ships the logo: the title bar shows it at 80 px, the title 7 px after it.
#include "CompanionTitleBar.h"
#include "MenuSteps.h"
#include "Theme.h"
#include "qtTestSupport.h"

#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace tovrin::companion {
namespace {

TEST(CompanionTitleBarLogo, LogoAt80AndTheTitleAfterIt) {
  TOVRIN_OFFSCREEN_APP();
  QWidget window;
  window.resize(320, 200);
  auto* col = new QVBoxLayout(&window);
  col->setContentsMargins(16, 48, 16, 16);
  col->addWidget(new MenuSteps({{"Open", {"Edit", "Keyboard Shortcuts"}}, {"Search", {"Camera 1"}}}),
                 0, Qt::AlignLeft | Qt::AlignTop);
  auto* bar = new CompanionTitleBar("Add the camera shortcuts", &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // The positions below presuppose a logo, so a build without one stops here.
  ASSERT_TRUE(Theme::logo().has_value());
  // Inset 80, logo 17 and gap 7 put the title at x = 104.
  EXPECT_EQ(bar->titleRect().x(), 80 + 17 + 7);
  // Rendered on transparency, so alpha alone tells painted pixels from untouched ones.
  const QImage img = test::renderTransparent(bar);
  EXPECT_GT(img.pixelColor(88, 16).alpha(), 200);  // inside the 17 × 17 logo
  EXPECT_EQ(img.pixelColor(79, 16).alpha(), 0);    // nothing before the inset

  // A new QImage holds undefined pixels, so the gradient has to fill all of it. The inner scope
  // ends the painter before the window renders into the same image.
  QImage shot(window.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&shot);
    QLinearGradient g(0, 0, 0, shot.height());
    g.setColorAt(0, Theme::backgroundTop);
    g.setColorAt(1, Theme::backgroundBottom);
    p.fillRect(shot.rect(), g);
  }
  // DrawChildren without DrawWindowBackground keeps the window's own background from covering the
  // gradient.
  window.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
  ASSERT_TRUE(shot.save(test::shotPath("companion-title-logo")));
}

}  // namespace
}  // namespace tovrin::companion
