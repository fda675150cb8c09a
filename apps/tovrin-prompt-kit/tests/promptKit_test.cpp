// The theme and the prompt controls, rendered offscreen and probed at the geometry they define.
#include "ActionButton.h"
#include "Badge.h"
#include "FocusRing.h"
#include "LinkButton.h"
#include "PromptHeader.h"
#include "Theme.h"
#include "focusRingProbe.h"
#include "qtTestSupport.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPointer>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace tovrin {
namespace {

using test::qtApp;
using test::renderTransparent;

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance) {
  // The largest difference of the three channels decides, so a single channel out of tolerance
  // fails: (200, 160, 255) against lavender (196, 162, 255) gives 4. Alpha takes no part in the
  // result and is only printed, so a test that depends on it has to check it separately.
  const int d = std::max({std::abs(actual.red() - expected.red()),
                          std::abs(actual.green() - expected.green()),
                          std::abs(actual.blue() - expected.blue())});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "(" << actual.red() << "," << actual.green() << "," << actual.blue() << "," << actual.alpha()
         << ") vs (" << expected.red() << "," << expected.green() << "," << expected.blue() << ")";
}

TEST(Theme, ColoursAreTheNamedSrgbValues) {
  struct Row {
    QColor colour;
    int r, g, b;
    double alpha;
  };
  const Row rows[] = {
      {Theme::backgroundTop, 41, 15, 71, 1},    {Theme::backgroundBottom, 15, 10, 31, 1},
      {Theme::accent, 107, 0, 219, 1},          {Theme::lavender, 196, 162, 255, 1},
      {Theme::lavenderHover, 212, 185, 255, 1}, {Theme::ink, 26, 11, 46, 1},
      {Theme::text, 242, 240, 247, 1},          {Theme::secondaryText, 242, 240, 247, 0.62},
      {Theme::orchid, 247, 114, 247, 1},        {Theme::violet, 122, 31, 240, 1},
      {Theme::violetLight, 138, 77, 255, 1},    {Theme::gold, 243, 202, 118, 1},
      {Theme::mint, 126, 226, 184, 1},          {Theme::windowStroke, 255, 255, 255, 0.12},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.colour.red(), row.r);
    EXPECT_EQ(row.colour.green(), row.g);
    EXPECT_EQ(row.colour.blue(), row.b);
    // QColor stores alpha as a 16-bit integer, so 0.62 comes back only approximately and needs a
    // tolerance.
    EXPECT_NEAR(row.colour.alphaF(), row.alpha, 1e-3);
  }
  EXPECT_EQ(Theme::cornerRadius, 28);
}

TEST(Theme, FontIsSizedInPixelsWithTheAskedWeight) {
  TOVRIN_OFFSCREEN_APP();
  const QFont f = Theme::font(16, QFont::Medium);
  EXPECT_EQ(f.pixelSize(), 16);
  EXPECT_EQ(f.weight(), QFont::Medium);
  // This is the list of families asked for, not the font Qt finally picks, so the check holds on a
  // machine without Comfortaa.
  EXPECT_EQ(f.families().value(0), "Comfortaa");
  EXPECT_EQ(Theme::font(24, QFont::DemiBold).weight(), QFont::DemiBold);
}

TEST(Theme, BackgroundRunsFromTopColourAtTopLeftToBottomColourAtBottomRight) {
  TOVRIN_OFFSCREEN_APP();
  QImage img(200, 100, QImage::Format_ARGB32);
  QPainter p(&img);
  p.fillRect(img.rect(), Theme::backgroundGradient(img.rect()));
  // The painter has to be finished before the image is read back.
  p.end();
  EXPECT_EQ(QColor(img.pixel(0, 0)), Theme::backgroundTop);
  EXPECT_EQ(QColor(img.pixel(199, 99)), Theme::backgroundBottom);
  const QColor mid = img.pixel(100, 50);
  // Halfway along the diagonal the red channel must lie strictly between 41 at the start and 15 at
  // the end, which a flat fill in either colour would fail.
  EXPECT_LT(mid.red(), Theme::backgroundTop.red());
  EXPECT_GT(mid.red(), Theme::backgroundBottom.red());
}

TEST(Theme, NoLogoResourceMeansNoLogo) {
  // This test program carries no copy of the logo, so the lookup has to end in an empty optional,
  // not in a null image that callers would try to draw.
  TOVRIN_OFFSCREEN_APP();
  EXPECT_FALSE(Theme::logo().has_value());
}

TEST(Theme, ALogoInTheBundlesResourcesIsReadWithoutACompiledInCopy) {
  TOVRIN_OFFSCREEN_APP();
  test::TempDir dir;
  const QString folder = QString::fromStdString(dir.path().string());
  EXPECT_FALSE(Theme::loadLogo(folder).has_value());
  // Starts with the PNG signature but has no image data behind it, so it can only be turned down
  // by decoding it. With no compiled-in copy to stand in, the result is empty.
  test::writeFile(dir.file("tovrin-bear-logo.png"), "\x89PNG\r\n\x1a\n broken");
  EXPECT_FALSE(Theme::loadLogo(folder).has_value());
  QImage own(20, 10, QImage::Format_ARGB32);
  own.fill(Qt::green);
  // Overwrites the same path. The loader looks again on every call, so this folder goes from no
  // logo to a 20 × 10 one within a single test, which the remembered answer of Theme::logo() would
  // not allow.
  ASSERT_TRUE(own.save(QString::fromStdString(dir.file("tovrin-bear-logo.png")), "PNG"));
  ASSERT_TRUE(Theme::loadLogo(folder).has_value());
  EXPECT_EQ(Theme::loadLogo(folder)->size(), QSize(20, 10));
}

TEST(ActionButton, WidthIsMinWidthOrTitlePlusPadding) {
  TOVRIN_OFFSCREEN_APP();
  const QFontMetricsF fm(Theme::font(16, QFont::Medium));
  ActionButton shortOne("OK", ActionButton::Style::primary, 200, [] {});
  EXPECT_EQ(shortOne.sizeHint().width(), 200);
  // The height is that of the text plus 22, rounded up in the same way as the widths.
  EXPECT_EQ(shortOne.sizeHint().height(), static_cast<int>(std::ceil(fm.height() + 22 - 1e-6)));

  const QString longTitle = "Update and restart every running agent now";
  ActionButton longOne(longTitle, ActionButton::Style::secondary, 120, [] {});
  const qreal expected = fm.horizontalAdvance(longTitle) + 56;
  // Makes sure the title is long enough to exceed the minimum width; otherwise the next check
  // would only measure the minimum again.
  EXPECT_GT(expected, 120);
  EXPECT_EQ(longOne.sizeHint().width(), static_cast<int>(std::ceil(expected - 1e-6)));
  longOne.adjustSize();
  EXPECT_EQ(longOne.width(), longOne.sizeHint().width());
}

// A window with one button in it, already on screen, and a count of the button's clicks. The
// window owns the button. The click callback holds a pointer to this object, so the object must
// stay where it was built. Members are initialised in the order they are declared, so appReady has
// to stay ahead of the window: a QWidget cannot be created before the application object exists.
struct ShownButton {
  bool appReady = (qtApp(), true);  // before any widget
  QWidget window;
  ActionButton* button;
  int clicks = 0;
  explicit ShownButton(ActionButton::Style style) {
    window.resize(300, 120);
    button = new ActionButton("Continue", style, 160, [this] { ++clicks; }, &window);
    button->adjustSize();
    button->move(40, 30);
    window.show();
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(&window, QPoint(2, 2));  // the pointer starts away from the button
  }
  // The title is centred, so this point shows the plain fill, and colour checks are not mixed with
  // text pixels.
  QPoint inside() const { return QPoint(16, button->height() / 2); }  // left of the title
};

TEST(ActionButton, DisabledPrimaryUnderThePointerKeepsItsRestingColourAndRunsNothing) {
  ShownButton b(ActionButton::Style::primary);
  const QPoint probe = b.inside();
  EXPECT_TRUE(near(renderTransparent(b.button).pixelColor(probe), Theme::lavender, 2));

  QTest::mouseMove(b.button, probe);
  ASSERT_TRUE(b.button->hovering());
  QColor hot = renderTransparent(b.button).pixelColor(probe);
  EXPECT_TRUE(near(hot, Theme::lavenderHover, 2));
  EXPECT_EQ(hot.alpha(), 255);

  // Disabled while the pointer is still over it, which is the state where the hover colour could
  // wrongly stay.
  b.button->setEnabled(false);
  QTest::mouseMove(b.button, probe + QPoint(1, 0));
  const QColor dim = renderTransparent(b.button).pixelColor(probe);
  EXPECT_TRUE(near(dim, Theme::lavender, 3));
  // 60 % of the button over a little of its own (equally dimmed) glow.
  EXPECT_GE(dim.alphaF(), 0.58);
  EXPECT_LE(dim.alphaF(), 0.72);

  QTest::mouseClick(b.button, Qt::LeftButton, Qt::NoModifier, probe);
  EXPECT_EQ(b.clicks, 0);
  b.button->setEnabled(true);
  // The same click at the same point now counts, which proves that the earlier zero came from the
  // disabled state and not from a click that missed.
  QTest::mouseClick(b.button, Qt::LeftButton, Qt::NoModifier, probe);
  EXPECT_EQ(b.clicks, 1);
  // The corner outside the capsule is not part of the button.
  QTest::mouseClick(b.button, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(b.clicks, 1);
}

// Calls the static paint function with no widget or pointer involved, so hovering and disabled can
// be combined at will.
TEST(ActionButton, PaintedStates) {
  TOVRIN_OFFSCREEN_APP();
  struct Row {
    ActionButton::Style style;
    bool hovering, enabled;
    QColor colour;
    double alpha;
  };
  const QColor white(255, 255, 255);
  const Row rows[] = {
      {ActionButton::Style::primary, false, true, Theme::lavender, 1.0},
      {ActionButton::Style::primary, true, true, Theme::lavenderHover, 1.0},
      {ActionButton::Style::primary, true, false, Theme::lavender, 0.6},  // resting colour, dimmed
      {ActionButton::Style::secondary, false, true, white, 0.08},
      {ActionButton::Style::secondary, true, true, white, 0.12},
      {ActionButton::Style::secondary, true, false, white, 0.08 * 0.6},
  };
  for (const Row& row : rows) {
    QImage img(200, 40, QImage::Format_ARGB32_Premultiplied);
    // Starts from full transparency, so the alpha read back is that of the button alone.
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      ActionButton::paint(p, QRectF(0, 0, 200, 40), row.style, "Go", Theme::font(16, QFont::Medium),
                          row.hovering, row.enabled);
    }
    const QColor c = img.convertToFormat(QImage::Format_ARGB32).pixelColor(14, 20);
    EXPECT_NEAR(c.alphaF(), row.alpha, 0.01);
    // The picture holds premultiplied 8-bit channels, so a faint fill keeps few colour steps.
    // White at 0.08 × 0.6 = 0.048 has an alpha of about 12 out of 255. Below 0.3 only the alpha is
    // compared.
    if (row.alpha > 0.3) {
      EXPECT_TRUE(near(c, row.colour, 2));
    }
  }
}

TEST(ActionButton, DisabledThroughAnAncestor) {
  ShownButton b(ActionButton::Style::primary);
  // Only the window is disabled. Qt passes that state down to its children, so the button must
  // ignore the click and dim itself as if it had been disabled directly.
  b.window.setEnabled(false);
  QTest::mouseClick(b.button, Qt::LeftButton, Qt::NoModifier, b.inside());
  EXPECT_EQ(b.clicks, 0);
  EXPECT_GE(renderTransparent(b.button).pixelColor(b.inside()).alphaF(), 0.58);
  EXPECT_LE(renderTransparent(b.button).pixelColor(b.inside()).alphaF(), 0.72);
}

TEST(ActionButton, SecondaryHasAnOutlineAndNoGlowPrimaryTheOpposite) {
  ShownButton secondary(ActionButton::Style::secondary);
  const QImage s = renderTransparent(secondary.button);
  // Both samples lie in the middle column: one in the fill below the centre, one in the topmost
  // row, where the outline runs.
  const int mid = s.width() / 2;
  const QColor fill = s.pixelColor(mid, s.height() / 2 + 6);
  const QColor edge = s.pixelColor(mid, 0);
  EXPECT_NEAR(fill.alphaF(), 0.08, 0.01);
  EXPECT_GT(edge.alphaF(), fill.alphaF() + 0.03);  // the white line at the capsule edge
  EXPECT_EQ(s.pixelColor(0, 0).alpha(), 0);        // no glow outside the capsule
  QTest::mouseMove(secondary.button, secondary.inside());
  EXPECT_NEAR(renderTransparent(secondary.button).pixelColor(mid, s.height() / 2 + 6).alphaF(), 0.12, 0.01);

  ShownButton primary(ActionButton::Style::primary);
  const QImage p = renderTransparent(primary.button);
  EXPECT_TRUE(near(p.pixelColor(mid, 0), Theme::lavender, 3));  // no outline on the edge
  const QImage around = renderTransparent(primary.button, 12);
  // With 12 px kept free around the button, its left edge is at x = 12 and the sample at x = 9
  // lies outside the capsule, where only the glow can colour it.
  const QColor glow = around.pixelColor(12 - 3, around.height() / 2);  // 3 px left of the capsule
  EXPECT_GT(glow.alpha(), 0);
  EXPECT_LT(glow.alpha(), 120);
  EXPECT_TRUE(near(glow, Theme::lavender, 24));  // few alpha steps: coarse colour
}

TEST(LinkButton, UnderlinedAndLighterOnlyWhileHovered) {
  TOVRIN_OFFSCREEN_APP();
  QWidget window;
  window.resize(200, 60);
  int clicks = 0;
  auto* link = new LinkButton("Show details", [&] { ++clicks; }, &window);
  link->adjustSize();
  link->move(20, 20);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(link->font().underline());
  EXPECT_EQ(link->font().pixelSize(), 12);
  // Moving onto the link sends it an enter event, which sets the flag and the underline in one
  // step; moving to the far corner of the window below must undo both.
  QTest::mouseMove(link, QPoint(5, link->height() / 2));
  EXPECT_TRUE(link->hovering());
  EXPECT_TRUE(link->font().underline());
  QTest::mouseMove(&window, QPoint(190, 55));
  EXPECT_FALSE(link->hovering());
  EXPECT_FALSE(link->font().underline());
  QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(2, link->height() / 2));
  EXPECT_EQ(clicks, 1);
  // Measured with the font the link has at this moment, since the hover code replaces the font and
  // the size hint follows it.
  EXPECT_EQ(link->sizeHint().width(),
            static_cast<int>(std::ceil(QFontMetricsF(link->font()).horizontalAdvance("Show details") - 1e-6)));
}

TEST(Badge, PaddedCapsuleWithLavenderText) {
  TOVRIN_OFFSCREEN_APP();
  Badge badge("UPDATE");
  const QFontMetricsF fm(Theme::font(10, QFont::Medium));
  EXPECT_EQ(badge.sizeHint().width(), static_cast<int>(std::ceil(fm.horizontalAdvance("UPDATE") + 16 - 1e-6)));
  EXPECT_EQ(badge.sizeHint().height(), static_cast<int>(std::ceil(fm.height() + 8 - 1e-6)));
  // There is no layout to size this badge, so it is given its own size hint before it is rendered.
  badge.resize(badge.sizeHint());
  const QImage img = renderTransparent(&badge);
  const QColor fill = img.pixelColor(4, img.height() / 2);  // left padding, inside the capsule
  EXPECT_TRUE(near(fill, Theme::accent, 3));
  EXPECT_NEAR(fill.alphaF(), 0.22, 0.02);
  // The corner pixel lies outside the rounded end and must stay empty.
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);
}

TEST(PromptHeader, WithoutALogoTheWordStartsAtTheLeftAndTheBadgeEndsAtTheRight) {
  TOVRIN_OFFSCREEN_APP();
  PromptHeader header("UPDATE");
  header.resize(480, 60);
  // The parts get their places only when the layout runs, so the header is shown before any
  // position is read.
  header.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&header));
  EXPECT_EQ(header.logo(), nullptr);
  EXPECT_EQ(header.word()->x(), 0);
  EXPECT_EQ(header.word()->text(), "Tovrin");
  EXPECT_EQ(header.word()->font().pixelSize(), 24);
  EXPECT_EQ(header.word()->font().weight(), QFont::DemiBold);
  // QRect::right() is the last column inside the rectangle, so a badge flush with a 480 px header
  // ends at 479.
  EXPECT_EQ(header.badge()->geometry().right(), header.width() - 1);
  // Both centred vertically.
  EXPECT_NEAR(header.word()->geometry().center().y(), header.badge()->geometry().center().y(), 1);
}

// --- focus ---

// Three controls in a container as tight as they are (the ring must reach out of it), in a
// window of their own.
struct FocusPanel {
  // Has to stay the first member, since members are initialised in declaration order and the
  // window below needs the application object.
  bool appReady = (qtApp(), true);  // before any widget
  QWidget window;
  QWidget* tight;
  ActionButton* primary;
  ActionButton* secondary;
  LinkButton* link;
  int primaryClicks = 0, secondaryClicks = 0, linkClicks = 0;
  FocusPanel() {
    window.resize(480, 160);
    tight = new QWidget(&window);
    auto* row = new QHBoxLayout(tight);
    row->setContentsMargins(0, 0, 0, 0);
    // More than the rings of two neighbours need. A button's ring band reaches 5 px, the link's 4
    // + 5 = 9 px, so 14 of the 30 px are used and a ring is not counted for the control next to
    // it.
    row->setSpacing(30);
    primary = new ActionButton("Install", ActionButton::Style::primary, 120, [this] { ++primaryClicks; });
    secondary = new ActionButton("Back", ActionButton::Style::secondary, 100, [this] { ++secondaryClicks; });
    link = new LinkButton("Uninstall", [this] { ++linkClicks; });
    // The buttons were created without a parent. Adding them to the layout makes them children of
    // the tight container, so the window deletes them in the end.
    row->addWidget(primary);
    row->addWidget(secondary);
    row->addWidget(link);
    tight->adjustSize();
    tight->move(40, 50);
    window.show();
    window.activateWindow();
    // A widget reports that it has the focus only while its window is active, so the focus tests
    // depend on this wait.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    window.setFocus(Qt::OtherFocusReason);  // no control has the focus at first
  }
  QImage picture() { return test::render(&window); }
  int ring(QWidget* control) {
    const bool isLink = control == link;
    // The ring of the link goes around an outline 4 px wider and 2 px taller on each side than the
    // widget, so counting starts outside that. The buttons' outline is taken as the widget's own
    // rectangle.
    return test::ringPixels(picture(), &window, control, isLink ? int(LinkButton::kRingOutsetX) : 0,
                            isLink ? int(LinkButton::kRingOutsetY) : 0);
  }
};

TEST(FocusRing, TabMovesARingInTheAccentColourFromControlToControl) {
  FocusPanel f;
  for (QWidget* c : {static_cast<QWidget*>(f.primary), static_cast<QWidget*>(f.secondary), static_cast<QWidget*>(f.link)})
    EXPECT_EQ(f.ring(c), 0) << "no focus, no ring";
  const QImage before = f.picture();
  QTest::keyClick(&f.window, Qt::Key_Tab);
  ASSERT_TRUE(f.primary->hasFocus());
  EXPECT_NE(f.picture(), before) << "the screen shows where the focus went";
  // The ring around a button at least 120 px wide has far more pixels than this. The low bound
  // leaves room for blended edge pixels, which are too far from the accent to be counted.
  EXPECT_GT(f.ring(f.primary), 60);
  // The whole ring, also where it lies outside the tight container.
  const QImage shot = f.picture();
  // The button's geometry is relative to the container; adding the container's position turns it
  // into window coordinates, which the picture uses.
  const QRect r = f.primary->geometry().translated(f.tight->pos());
  // Checks the setup: the ring really has to leave the container here, or the probe above the
  // button would prove nothing about clipping.
  EXPECT_LT(r.top() - FocusRing::kReach, f.tight->y());
  // The ring's line begins 1.5 px outside the outline and is 2.5 px wide, so it covers 1.5 to 4
  // px. This pixel row covers 2 to 3 px and falls fully within it.
  const QColor above = shot.pixelColor(r.center().x(), r.top() - 3);
  EXPECT_TRUE(near(above, Theme::accent, 45)) << "the ring above the button, outside its container";
  EXPECT_EQ(f.ring(f.secondary), 0);

  QTest::keyClick(&f.window, Qt::Key_Tab);
  ASSERT_TRUE(f.secondary->hasFocus());
  EXPECT_EQ(f.ring(f.primary), 0);
  EXPECT_GT(f.ring(f.secondary), 60);
  QTest::keyClick(&f.window, Qt::Key_Tab);
  ASSERT_TRUE(f.link->hasFocus());
  EXPECT_GT(f.ring(f.link), 40);
  // Backtab is what Shift+Tab sends; the ring has to follow the focus backwards too.
  QTest::keyClick(&f.window, Qt::Key_Backtab);
  ASSERT_TRUE(f.secondary->hasFocus());
  EXPECT_GT(f.ring(f.secondary), 60);
  EXPECT_EQ(f.ring(f.link), 0);
  ASSERT_TRUE(f.picture().save(test::shotPath("prompt-kit-focus")));
}

TEST(FocusRing, AClickFocusesWithoutARingAndTakesAKeyboardRingAway) {
  FocusPanel f;
  for (QWidget* c : {static_cast<QWidget*>(f.primary), static_cast<QWidget*>(f.link)}) {
    SCOPED_TRACE(c->metaObject()->className());
    QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, QPoint(c->width() / 2, c->height() / 2));
    EXPECT_TRUE(c->hasFocus());
    EXPECT_EQ(f.ring(c), 0);
    // Leaves the control and returns to it, so it ends up focused from the keyboard. For the link,
    // the last control, Tab wraps round to the first button and Backtab comes back.
    QTest::keyClick(&f.window, Qt::Key_Tab);
    QTest::keyClick(&f.window, Qt::Key_Backtab);
    ASSERT_TRUE(c->hasFocus());
    EXPECT_GT(f.ring(c), 30);
    // Press and release are sent separately to show that the ring is gone as soon as the button
    // goes down. The control already has the focus, so no focus change happens that could take the
    // ring away.
    QTest::mousePress(c, Qt::LeftButton, Qt::NoModifier, QPoint(c->width() / 2, c->height() / 2));
    EXPECT_EQ(f.ring(c), 0);
    QTest::mouseRelease(c, Qt::LeftButton, Qt::NoModifier, QPoint(c->width() / 2, c->height() / 2));
  }
  // The program moving the focus shows none either.
  f.secondary->setFocus(Qt::OtherFocusReason);
  EXPECT_EQ(f.ring(f.secondary), 0);
}

TEST(FocusRing, SpacePressesTheFocusedControlReturnDoesNot) {
  FocusPanel f;
  struct Case {
    QWidget* control;
    int* clicks;
  };
  for (const Case& c : {Case{f.primary, &f.primaryClicks}, Case{f.secondary, &f.secondaryClicks}, Case{f.link, &f.linkClicks}}) {
    SCOPED_TRACE(c.control->metaObject()->className());
    // Gives the focus with the reason Tab would give, without walking through the controls before
    // it.
    c.control->setFocus(Qt::TabFocusReason);
    QTest::keyClick(c.control, Qt::Key_Return);
    EXPECT_EQ(*c.clicks, 0) << "Return belongs to the window's default button";
    QTest::keyClick(c.control, Qt::Key_Space);
    // Each control has its own counter, so this also shows that Space reached the right callback,
    // and exactly once.
    EXPECT_EQ(*c.clicks, 1);
  }
  // A disabled button is passed over by Tab.
  f.secondary->setEnabled(false);
  f.primary->setFocus(Qt::TabFocusReason);
  QTest::keyClick(&f.window, Qt::Key_Tab);
  EXPECT_TRUE(f.link->hasFocus());
}

TEST(FocusRing, FadesWithItsContainerAndGoesWithTheControl) {
  FocusPanel f;
  f.primary->setFocus(Qt::TabFocusReason);
  const QRect r = f.primary->geometry().translated(f.tight->pos());
  // Three pixels left of the button at half height, in the middle of the ring's line and outside
  // the container.
  const QPoint onRing(r.left() - 3, r.center().y());
  EXPECT_GT(f.picture().pixelColor(onRing).alpha(), 200);
  auto* fade = new QGraphicsOpacityEffect(f.tight);
  fade->setOpacity(0.4);
  f.tight->setGraphicsEffect(fade);  // a fade that starts while the ring shows
  // The ring is not a child of the fading container, so the effect does not dim it by itself; it
  // has to take over the opacity. At 0.4 the alpha should be near 102, well between the two
  // bounds.
  const int faded = f.picture().pixelColor(onRing).alpha();
  EXPECT_GT(faded, 40);
  EXPECT_LT(faded, 140);
  fade->setOpacity(1);
  EXPECT_GT(f.picture().pixelColor(onRing).alpha(), 200) << "redrawn as the fade moves";

  // A QPointer turns null when its object is destroyed, which makes it possible to ask about the
  // ring after the button is gone.
  QPointer<FocusRing> ring = FocusRing::of(f.primary);
  ASSERT_TRUE(ring);
  EXPECT_NE(ring->parentWidget(), f.primary) << "drawn by an ancestor with room";
  // Destroying a child removes it from its parent and its layout, so the window does not delete it
  // a second time. The panel's pointer to it is dangling from here on, and only the picture is
  // used afterwards.
  delete f.primary;
  EXPECT_FALSE(ring) << "the ring goes with its control";
  EXPECT_EQ(f.picture().pixelColor(onRing).alpha(), 0);
}

// Every control on the window background, for a person to look at.
TEST(PromptKitShots, WritesPictures) {
  TOVRIN_OFFSCREEN_APP();
  QWidget panel;
  panel.setAutoFillBackground(false);
  panel.resize(520, 360);
  auto* col = new QVBoxLayout(&panel);
  col->setContentsMargins(28, 24, 28, 24);
  col->setSpacing(18);
  col->addWidget(new PromptHeader("UPDATE"));
  auto* primary = new ActionButton("Update now", ActionButton::Style::primary, 200, [] {});
  auto* primaryHot = new ActionButton("Hovered primary", ActionButton::Style::primary, 200, [] {});
  auto* secondary = new ActionButton("Later", ActionButton::Style::secondary, 200, [] {});
  auto* disabled = new ActionButton("Disabled primary", ActionButton::Style::primary, 200, [] {});
  disabled->setEnabled(false);
  auto* link = new LinkButton("What's new?", [] {});
  auto* linkHot = new LinkButton("Hovered link", [] {});
  // The casts give the list one element type, which a braced list of different button classes
  // would not have.
  for (QWidget* w : {static_cast<QWidget*>(primary), static_cast<QWidget*>(primaryHot),
                     static_cast<QWidget*>(secondary), static_cast<QWidget*>(disabled),
                     static_cast<QWidget*>(link), static_cast<QWidget*>(linkHot)})
    col->addWidget(w, 0, Qt::AlignHCenter);
  col->addStretch(1);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  QTest::mouseMove(primaryHot, QPoint(20, primaryHot->height() / 2));
  QTest::mouseMove(linkHot, QPoint(3, linkHot->height() / 2));

  QImage img(panel.size(), QImage::Format_ARGB32_Premultiplied);
  {
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, Theme::backgroundTop);
    g.setColorAt(1, Theme::backgroundBottom);
    p.fillRect(img.rect(), g);
  }
  panel.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  // The test fails only if the picture cannot be shown or written; how the controls look is left
  // to the person viewing it.
  ASSERT_TRUE(img.save(test::shotPath("prompt-kit")));
}

}  // namespace
}  // namespace tovrin
