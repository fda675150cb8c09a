// The key cap: its frame, fill, edge line and shadow, and where its texts go.
#include <gtest/gtest.h>

#include "ui/Localization.h"
#include "widgets/MulticamKey.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

using test::near;
using test::over;
using test::str;

constexpr int kMargin = 32;

// Whether any pixel of `area` is much brighter than the violet fill (white text).
bool hasText(const QImage& img, const QRect& area) {
  const QColor c = test::brightest(img, area);
  return c.red() > 200 && c.green() > 160;
}

TEST(MulticamKey, GeometryAndColours) {
  TOVRIN_OFFSCREEN_APP();
  auto* key = new MulticamKey("Enable", MulticamKey::keyLabel(5));
  EXPECT_EQ(key->size(), QSize(78, 66));
  EXPECT_EQ(key->sizeHint(), QSize(78, 66));
  EXPECT_EQ(key->key(), std::optional<QString>("F5"));
  test::Backdrop b(key, kMargin);
  const QImage img = b.picture();
  const QRectF frame(kMargin, kMargin, 78, 66);
  // The fill away from the texts.
  EXPECT_TRUE(near(test::pixel(img, frame.topLeft() + QPointF(70, 33)), Theme::violet, 2))
      << str(test::pixel(img, frame.topLeft() + QPointF(70, 33)));
  // The edge line (violetLight at 60 %, 1 px centred on the edge): its inner half on the fill.
  const QColor edge = test::pixel(img, frame.topLeft() + QPointF(0, 33));
  EXPECT_FALSE(near(edge, Theme::violet, 4)) << str(edge);
  EXPECT_GT(edge.green(), Theme::violet.green()) << "lighter than the fill: " << str(edge);
  // Rounded corners (radius 7): the corner pixel is not the fill.
  EXPECT_FALSE(near(test::pixel(img, frame.topLeft()), Theme::violet, 10));
  // The violet shadow spreads beyond the frame: 6 px left of the key, violet-tinted.
  const QColor shadow = test::pixel(img, frame.topLeft() + QPointF(-6, 33));
  EXPECT_GT(shadow.blue(), test::backdropColour().blue() + 15) << str(shadow);
  EXPECT_GT(shadow.blue(), shadow.green() + 30) << str(shadow);
  EXPECT_TRUE(near(test::pixel(img, frame.topLeft() + QPointF(-31, 33)), test::backdropColour(), 3))
      << "the shadow has faded by the edge of its reach";

  // The command at the top left, the key label at the bottom left, both inside the padding.
  const QRectF command = MulticamKey::commandRect(frame);
  const QRectF label = MulticamKey::keyRect(frame);
  EXPECT_EQ(command.topLeft(), frame.topLeft() + QPointF(9, 9));
  EXPECT_DOUBLE_EQ(label.bottom(), frame.bottom() - 9);
  EXPECT_TRUE(hasText(img, command.toAlignedRect()));
  EXPECT_TRUE(hasText(img, label.toAlignedRect()));
  const QColor keyText = test::brightest(img, label.toAlignedRect());
  EXPECT_LT(keyText.red(), 250) << "the key label at 85 %: " << str(keyText);
}

TEST(MulticamKey, NoKeyNoLabelAndLongCommandsStayInside) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_EQ(MulticamKey::keyLabel(std::nullopt), std::nullopt);
  EXPECT_EQ(MulticamKey::keyLabel(12), std::optional<QString>("F12"));
  ui::addLocalizedStrings({{"Enable", "Aktivieren"}});
  EXPECT_EQ(MulticamKey("Enable", std::nullopt).shownCommand(), "Aktivieren");
  ui::addLocalizedStrings({{"Enable", "Enable"}});
  auto* key = new MulticamKey("Enable Multi-Camera Editing Everywhere", std::nullopt);
  test::Backdrop b(key, kMargin);
  const QImage img = b.picture();
  const QRectF frame(kMargin, kMargin, 78, 66);
  EXPECT_TRUE(hasText(img, MulticamKey::commandRect(frame).toAlignedRect()));
  EXPECT_FALSE(hasText(img, MulticamKey::keyRect(frame).toAlignedRect())) << "no key, no label";
  // Nothing of the text in the right padding.
  EXPECT_FALSE(hasText(img, QRect(kMargin + 78 - 8, kMargin + 1, 7, 64)));
}

}  // namespace
}  // namespace tovrin::installer
