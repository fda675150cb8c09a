// The companion guide views, laid out and rendered offscreen.
#include "CompanionChip.h"
#include "CompanionLayoutKey.h"
#include "CompanionTitleBar.h"
#include "MenuPath.h"
#include "MenuSteps.h"
#include "Theme.h"
#include "qtTestSupport.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <cmath>

namespace tovrin::companion {
namespace {

using test::qtApp;
using test::renderTransparent;

int ceilPx(qreal v) { return static_cast<int>(std::ceil(v - 1e-6)); }

// Chips and chevrons of one row, left to right: "chip:<text>" or ">".
std::vector<std::string> rowParts(QWidget* row) {
  // Sorted by x, so the result is what a reader sees, whatever the order of the child list. The
  // row must have been laid out first, or the positions mean nothing.
  std::vector<std::pair<int, std::string>> parts;
  for (QWidget* w : row->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    // Direct children that are not chips count as chevrons, so an unexpected extra widget in a row
    // shows up as a ">" and fails the comparison.
    if (auto* chip = qobject_cast<CompanionChip*>(w))
      parts.emplace_back(w->x(), "chip:" + chip->text().toStdString());
    else
      parts.emplace_back(w->x(), ">");
  }
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> out;
  for (auto& p : parts) out.push_back(p.second);
  return out;
}

// The visible rows of a path, top to bottom.
std::vector<std::vector<std::string>> shownRows(MenuPath& path) {
  std::vector<std::vector<std::string>> rows;
  // The one-line form is itself a row, whereas the direct children of the two-line form are its
  // rows, which is why only the latter needs sorting by y.
  if (!path.twoLines()) {
    rows.push_back(rowParts(path.oneLineForm()));
    return rows;
  }
  auto lines = path.twoLineForm()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  std::sort(lines.begin(), lines.end(), [](QWidget* a, QWidget* b) { return a->y() < b->y(); });
  for (QWidget* line : lines) rows.push_back(rowParts(line));
  return rows;
}

TEST(CompanionChip, IdealSizeEvenInANarrowContainer) {
  TOVRIN_OFFSCREEN_APP();
  // Has to match the chip's own font, because the expected width and height below are computed
  // from these metrics.
  const QFontMetricsF fm(Theme::font(12, QFont::Medium));
  QWidget box;
  auto* row = new QHBoxLayout(&box);
  row->setContentsMargins(0, 0, 0, 0);
  auto* chip = new CompanionChip("Keyboard Shortcuts…");
  row->addWidget(chip);
  // 40 px is less than the chip needs, so a chip that gave in to its layout would come out
  // narrower than its text.
  box.setFixedWidth(40);
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  EXPECT_EQ(chip->width(), ceilPx(fm.horizontalAdvance("Keyboard Shortcuts…") + 20));
  EXPECT_EQ(chip->height(), ceilPx(fm.height() + 10));

  const QImage img = renderTransparent(chip);
  const QColor fill = img.pixelColor(img.width() / 2 - 2, 2);  // above the text, inside the capsule
  // The image stores alpha in 255 steps: 0.08 is 20.4 and can only come back as a whole step, such
  // as 20 (0.078). The tolerance accepts steps 17 to 24.
  EXPECT_NEAR(fill.alphaF(), 0.08, 0.015);
  EXPECT_GT(img.pixelColor(img.width() / 2, 0).alphaF(), fill.alphaF() + 0.03);  // the outline
  EXPECT_EQ(img.pixelColor(0, 0).alpha(), 0);                                     // outside the capsule
}

TEST(MenuPath, OneLineWhenItFitsElseSplitHalfAndHalf) {
  TOVRIN_OFFSCREEN_APP();
  struct Case {
    QStringList items;
    std::vector<std::vector<std::string>> narrow;
  };
  // The first row takes the larger half and ends in a chevron to show that the path goes on: 5
  // items split 3 and 2, 4 split 2 and 2. A single item yields one row, still with its trailing
  // chevron.
  const Case cases[] = {
      {{"Edit", "Keyboard Shortcuts", "Search", "Multi-Camera", "Camera 1"},
       {{"chip:Edit", ">", "chip:Keyboard Shortcuts", ">", "chip:Search", ">"},
        {"chip:Multi-Camera", ">", "chip:Camera 1"}}},
      {{"Premiere Pro", "Keyboard Shortcuts", "Application", "Camera 2"},
       {{"chip:Premiere Pro", ">", "chip:Keyboard Shortcuts", ">"},
        {"chip:Application", ">", "chip:Camera 2"}}},
      {{"Keyboard Shortcuts"}, {{"chip:Keyboard Shortcuts", ">"}}},
  };
  for (const Case& c : cases) {
    MenuPath path(c.items);
    const int one = path.sizeHint().width();
    path.resize(one + 40, path.heightForWidth(one + 40));
    path.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&path));
    ASSERT_FALSE(path.twoLines());
    std::vector<std::string> wide;
    // On one line, chevrons stand only between chips, so n items give n - 1 of them and none at
    // the end.
    for (qsizetype i = 0; i < c.items.size(); ++i) {
      if (i > 0) wide.push_back(">");
      wide.push_back("chip:" + c.items[i].toStdString());
    }
    EXPECT_EQ(shownRows(path), std::vector<std::vector<std::string>>{wide});

    // One pixel short of the ideal width is enough to switch forms.
    path.resize(one - 1, path.heightForWidth(one - 1));
    EXPECT_TRUE(path.twoLines());
    EXPECT_EQ(shownRows(path), c.narrow);
    // Narrower than both forms: still the two-line form, chips at full size.
    path.resize(20, path.heightForWidth(20));
    EXPECT_TRUE(path.twoLines());
    for (auto* chip : path.twoLineForm()->findChildren<CompanionChip*>())
      EXPECT_EQ(chip->width(), chip->sizeHint().width());
    path.hide();
  }
}

TEST(MenuPath, HeightForWidthFollowsTheChosenForm) {
  TOVRIN_OFFSCREEN_APP();
  MenuPath path({"Edit", "Keyboard Shortcuts", "Search"});
  const int one = path.sizeHint().width();
  EXPECT_TRUE(path.hasHeightForWidth());
  // The limit is inclusive: exactly the ideal width still counts as fitting on one line.
  EXPECT_EQ(path.heightForWidth(one), path.oneLineForm()->sizeHint().height());
  const int two = path.heightForWidth(one - 1);
  EXPECT_EQ(two, path.twoLineForm()->sizeHint().height());
  EXPECT_GT(two, 2 * path.oneLineForm()->sizeHint().height());  // two rows and the 6 px between
  EXPECT_EQ(two, 2 * path.oneLineForm()->sizeHint().height() + 6);
}

TEST(MenuPath, EmptyPathIsZeroSizedAndDrawsNothing) {
  TOVRIN_OFFSCREEN_APP();
  MenuPath path({});
  EXPECT_EQ(path.sizeHint(), QSize(0, 0));
  EXPECT_EQ(path.heightForWidth(100), 0);
  // Given a real area despite the zero size hint; without it there would be no pixels for the loop
  // to check.
  path.resize(60, 20);
  const QImage img = renderTransparent(&path);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) ASSERT_EQ(img.pixelColor(x, y).alpha(), 0);
}

TEST(MenuSteps, NumbersFromOneInLavenderAndLeftAligned) {
  TOVRIN_OFFSCREEN_APP();
  MenuSteps steps({{"Open", {"Edit", "Keyboard Shortcuts"}},
                   {"Search", {"Multi-Camera"}},
                   {"Assign", {"Camera 1", "⌥1"}}});
  steps.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&steps));
  for (std::size_t i = 0; i < 3; ++i) {
    QLabel* n = steps.numberLabel(i);
    EXPECT_EQ(n->text(), QString("%1.").arg(i + 1));
    EXPECT_EQ(n->palette().color(QPalette::WindowText), Theme::lavender);
    EXPECT_EQ(n->font().weight(), QFont::DemiBold);
    EXPECT_EQ(n->font().pixelSize(), 12);
    EXPECT_EQ(n->x(), 0);
    EXPECT_EQ(steps.actionLabel(i)->palette().color(QPalette::WindowText), Theme::secondaryText);
    // QRect::right() is x + width - 1, hence the + 1 before the 8 px gap: a number 14 px wide at x
    // 0 has right() 13, and its action starts at 22.
    EXPECT_EQ(steps.actionLabel(i)->x(), n->geometry().right() + 1 + 8);
    EXPECT_EQ(steps.path(i)->x(), steps.actionLabel(i)->geometry().right() + 1 + 8);
    EXPECT_FALSE(steps.path(i)->twoLines());
  }
  // A lower bound, not an equality, because the gap is measured between number labels and a row
  // may be taller than its label.
  EXPECT_EQ(steps.numberLabel(1)->y() - steps.numberLabel(0)->geometry().bottom() - 1 >= 8, true);
  EXPECT_EQ(steps.size(), steps.sizeHint());
}

// Records presses that reach it.
class PressRecorder : public QWidget {
 public:
  int presses = 0;
 protected:
  // Qt also hands a press to the parent when a child ignores it, so this counts both clicks that
  // miss the children and clicks they decline.
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(CompanionTitleBar, TitleAt80AndClicksPassThrough) {
  TOVRIN_OFFSCREEN_APP();
  PressRecorder window;
  window.resize(320, 200);
  auto* bar = new CompanionTitleBar("Finish in Claude", &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 320, 32));
  EXPECT_EQ(bar->titleRect().x(), 80);  // no logo in this program: no room kept for it
  EXPECT_EQ(bar->font().pixelSize(), 13);

  // The first inked column lies at the title's start.
  const QImage img = renderTransparent(bar);
  // Stays -1 when nothing is drawn, which fails the lower bound below. Alpha of 60 or less is
  // taken as antialiasing fringe, and the range up to 84 leaves room for the first glyph's side
  // bearing.
  int first = -1;
  for (int x = 0; x < img.width() && first < 0; ++x)
    for (int y = 0; y < img.height(); ++y)
      if (img.pixelColor(x, y).alpha() > 60) { first = x; break; }
  EXPECT_GE(first, 80);
  EXPECT_LE(first, 84);

  window.resize(400, 200);
  // No layout holds the bar, so it has to follow its parent's new width by itself.
  EXPECT_EQ(bar->width(), 400);
  // Sent to the native window rather than to the bar, so Qt's own hit testing picks the receiver.
  // The point (100, 16) lies within the bar's 32 px height; a bar that kept the press would leave
  // the count at 0.
  QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 16));
  EXPECT_EQ(window.presses, 1);
}

TEST(CompanionLayout, FalseUntilAnAncestorSetsIt) {
  TOVRIN_OFFSCREEN_APP();
  QWidget root;
  auto* child = new QWidget(&root);
  auto* grandChild = new QWidget(child);
  EXPECT_FALSE(companionLayout(grandChild));
  auto* context = CompanionContext::on(&root);
  QSignalSpy spy(context, &CompanionContext::companionLayoutChanged);
  setCompanionLayout(&root, true);
  // Setting the same value again must not signal, so the spy sees one change for two calls.
  setCompanionLayout(&root, true);
  EXPECT_TRUE(companionLayout(grandChild));
  EXPECT_EQ(spy.count(), 1);
  // A nearer context wins.
  setCompanionLayout(child, false);
  // The lookup stops at the child's own false and does not reach the root's true. The root keeps
  // its value, as a setting affects only the widgets at or below it.
  EXPECT_FALSE(companionLayout(grandChild));
  EXPECT_TRUE(companionLayout(&root));
}

// Every view on the window background, for a person to look at.
TEST(CompanionShots, WritesPictures) {
  TOVRIN_OFFSCREEN_APP();
  QWidget window;
  window.resize(320, 420);
  auto* col = new QVBoxLayout(&window);
  // The title bar is outside this layout; the 44 px top margin clears its 32 px and leaves 12 px
  // of space.
  col->setContentsMargins(16, 44, 16, 16);
  col->setSpacing(16);
  new CompanionTitleBar("Add the camera shortcuts", &window);
  auto* chips = new QHBoxLayout;
  chips->setSpacing(6);
  chips->addWidget(new CompanionChip("Edit"));
  chips->addWidget(new CompanionChip("Keyboard Shortcuts…"));
  chips->addStretch(1);
  col->addLayout(chips);
  col->addWidget(new MenuPath({"Edit", "Keyboard Shortcuts"}));
  col->addWidget(new MenuPath({"Premiere Pro", "Settings", "Keyboard Shortcuts", "Multi-Camera", "Camera 1"}));
  // The left alignment keeps the steps at their hinted width instead of stretching them across the
  // column.
  col->addWidget(new MenuSteps({{"Open", {"Edit", "Keyboard Shortcuts"}},
                                {"Search", {"Camera 1"}},
                                {"Press", {"⌥", "1"}}}),
                 0, Qt::AlignLeft);
  col->addStretch(1);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QImage img(window.size(), QImage::Format_ARGB32_Premultiplied);
  {
    // The block ends this painter before render() paints on the same image, since a paint device
    // takes one active painter at a time. The fill also covers every pixel of an image that starts
    // uninitialised.
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, img.height());
    g.setColorAt(0, Theme::backgroundTop);
    g.setColorAt(1, Theme::backgroundBottom);
    p.fillRect(img.rect(), g);
  }
  // DrawChildren alone leaves out the window's own background, which would otherwise cover the
  // gradient.
  window.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  // Only the saving is asserted; the look of the picture is left to whoever opens it.
  ASSERT_TRUE(img.save(test::shotPath("companion-views")));
}

}  // namespace
}  // namespace tovrin::companion
