// The compatibility card: rows by position with plain texts, wrapping within its width, the
// Check Again link, and the glass card look under it.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include "LinkButton.h"
#include "ui/Localization.h"
#include "widgets/CompatibilityIssues.h"
#include "widgetTestSupport.h"

namespace tovrin::installer {
namespace {

using Issue = CompatibilityIssues::Issue;
using test::near;
using test::over;
using test::str;

// The card laid out as a screen would: centred in a column `width` wide.
struct Screen {
  QWidget window;
  CompatibilityIssues* card;
  Screen(std::vector<Issue> issues, int width, std::function<void()> onCheckAgain = {}) {
    card = new CompatibilityIssues(std::move(issues), std::move(onCheckAgain));
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(card, 0, Qt::AlignHCenter);
    window.resize(width, 10);
    window.resize(width, column->totalHeightForWidth(width));
    window.show();
    column->activate();
  }
};

TEST(CompatibilityIssues, LongDetailWrapsWithinTheMaximumWidthAndGrowsDown) {
  TOVRIN_OFFSCREEN_APP();
  const Issue shortOne{"premiere", "Adobe Premiere Pro", "Install Premiere Pro 25.0 or newer."};
  Issue longOne = shortOne;
  longOne.detail = QString("Premiere Pro 24.6.1 is older than the version this release needs. ").repeated(5).left(300);
  ASSERT_EQ(longOne.detail.size(), 300);

  Screen small({shortOne}, 488);
  Screen big({longOne}, 488);
  EXPECT_EQ(small.card->width(), 380) << "as wide as it may be when there is room";
  EXPECT_EQ(big.card->width(), 380);
  EXPECT_GT(big.card->height(), small.card->height() + 3 * QFontMetrics(big.card->detailLabel(0)->font()).height());
  // The detail stays inside the padding.
  const QRect detail = big.card->detailLabel(0)->geometry().translated(big.card->detailLabel(0)->parentWidget()->pos());
  EXPECT_LE(detail.right(), 380 - 16);
  EXPECT_GE(detail.left(), 16 + big.card->symbol(0)->width() + 5);

  // Given less room, it takes what it gets and wraps tighter.
  Screen narrow({longOne}, 300);
  EXPECT_LE(narrow.card->width(), 300);
  EXPECT_GT(narrow.card->height(), big.card->height());
}

TEST(CompatibilityIssues, RowsGoByPositionAndShowTheirTextsAsPlainText) {
  TOVRIN_OFFSCREEN_APP();
  // Two checks may share an id (the release folder reports each missing file under one id).
  const std::vector<Issue> issues = {
      {"payload", "<b>Release</b> folder", "Missing: dist-runtime/bin/node & <i>scripts</i>"},
      {"payload", "Release folder", "Missing: release.json"},
      {"upia", "Adobe plugin installer", "Install or update Adobe Creative Cloud Desktop first."}};
  Screen s(issues, 488);
  ASSERT_EQ(s.card->rowCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.card->titleLabel(i)->text(), issues[size_t(i)].title);
    EXPECT_EQ(s.card->detailLabel(i)->text(), issues[size_t(i)].detail);
    EXPECT_EQ(s.card->titleLabel(i)->textFormat(), Qt::PlainText);
    EXPECT_EQ(s.card->detailLabel(i)->textFormat(), Qt::PlainText);
    EXPECT_TRUE(s.card->titleLabel(i)->isVisible());
  }
  // In list order, top to bottom.
  EXPECT_LT(s.card->titleLabel(0)->mapTo(s.card, QPoint()).y(), s.card->titleLabel(1)->mapTo(s.card, QPoint()).y());
  EXPECT_LT(s.card->titleLabel(1)->mapTo(s.card, QPoint()).y(), s.card->titleLabel(2)->mapTo(s.card, QPoint()).y());
  // The markup takes its own room: "<b>Release</b> folder" is wider than "Release folder".
  EXPECT_GT(s.card->titleLabel(0)->sizeHint().width(), s.card->titleLabel(1)->sizeHint().width());

  s.card->setIssues({issues[2]});
  EXPECT_EQ(s.card->rowCount(), 1);
  EXPECT_EQ(s.card->titleLabel(0)->text(), "Adobe plugin installer");
}

TEST(CompatibilityIssues, CheckAgainIsALocalizedLinkIndentedUnderTheTexts) {
  TOVRIN_OFFSCREEN_APP();
  ui::addLocalizedStrings({{"Check Again", "Erneut prüfen"}});
  int calls = 0;
  Screen s({{"upia", "Adobe plugin installer", "Install it first."}}, 488, [&] { ++calls; });
  ui::addLocalizedStrings({{"Check Again", "Check Again"}});
  LinkButton* link = s.card->checkAgainButton();
  EXPECT_EQ(link->text(), "Erneut prüfen");
  EXPECT_EQ(link->mapTo(s.card, QPoint()).x(), 16 + 18);
  EXPECT_EQ(s.card->titleLabel(0)->mapTo(s.card, QPoint()).x(), 16 + 18) << "the link lines up with the texts";
  EXPECT_GT(link->mapTo(s.card, QPoint()).y(), s.card->detailLabel(0)->mapTo(s.card, QPoint()).y());
  QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
  EXPECT_EQ(calls, 1);
}

TEST(GlassCard, FillAndInnerLineStayOverTheContent) {
  TOVRIN_OFFSCREEN_APP();
  // Content with an opaque fill reaching the card's edges: the line must still show over it.
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, Qt::black);
  content->setPalette(pal);
  auto* card = new GlassCard(content);
  card->resize(200, 100);
  auto* empty = new GlassCard;
  empty->resize(200, 100);
  for (GlassCard* c : {card, empty}) {
    test::Backdrop b(c, 0);
    const QImage img = b.picture();
    const QColor base = c == card ? QColor(Qt::black) : over(QColor::fromRgbF(1, 1, 1, 0.06f), test::backdropColour());
    EXPECT_TRUE(near(test::pixel(img, {100, 50}), base, 2)) << str(test::pixel(img, {100, 50}));
    // The left edge's line, 1 px wide inside the edge.
    const QColor line = test::pixel(img, {0, 50});
    const QColor expected = c == card ? over(QColor::fromRgbF(1, 1, 1, 0.1f), Qt::black)
                                      : over(QColor::fromRgbF(1, 1, 1, 0.1f), base);
    EXPECT_TRUE(near(line, expected, 3)) << str(line) << " expected " << str(expected);
    if (c == empty) {
      EXPECT_EQ(test::pixel(img, {0, 0}), test::backdropColour()) << "rounded corner";
    }
    b.hide();
    c->setParent(nullptr);
  }
  delete card;
  delete empty;
}

}  // namespace
}  // namespace tovrin::installer
