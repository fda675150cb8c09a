// The panel and its views, rendered offscreen; every stage is written to <build>/.../stages/.
#include "ProgressNumbers.h"
#include "qtTestSupport.h"
#include "UpdatePanel.h"
#include "UpdatePrompt.h"
#include "ActionButton.h"
#include "Badge.h"
#include "focusRingProbe.h"
#include "PromptHeader.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>

#include <cmath>
#include <limits>

using namespace tovrin;
using Kind = UpdateStage::Kind;

namespace {

// Saving an image does not create missing folders, so the stage folder is made here first; mkpath
// succeeds when it already exists, which lets every picture go through this helper. The name comes
// without its extension.
QString pngPath(const QString& name) {
  QDir().mkpath(TOVRIN_PNG_DIR);
  return QStringLiteral(TOVRIN_PNG_DIR "/") + name + ".png";
}

// Compares red, green and blue separately and ignores alpha. With the default tolerance a channel
// of 200 matches anything from 160 to 240, which leaves room for blending in the rendered pixels.
bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// A caller that fails every call at once with the given text (for long failure texts).
class FailingCaller : public UpdateCaller {
 public:
  explicit FailingCaller(std::string text) : text_(std::move(text)) {}
  // The outcome is delivered before call returns, so a test can look at the failed stage straight
  // after the click without running an event loop. The method name is ignored: whatever is asked
  // fails with the same text.
  void call(const std::string&, std::function<void(CallResult<UpdateReply>)> done) override {
    done(CallResult<UpdateReply>(CallError{CallError::Kind::daemon, text_}));
  }
 private:
  std::string text_;
};

// Two screens side by side with different sizes. The second rectangle of each is smaller than the
// first and is the one panels are centred in: its centre is (640, 415) on A and (2240, 520) on B.
struct Screens {
  static std::vector<desktop::Screen> two() {
    return {{"A", {0, 0, 1280, 800}, {0, 30, 1280, 770}}, {"B", {1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}}};
  }
};

TEST(ProgressNumbers, Percentages) {
  struct Row { double fraction; int percent; double clamped; };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Halves round up: 0.005 is 0.5 percent and shows as 1, while 0.004 shows as 0. Finite values
  // outside 0 to 1 go to the nearer end, but positive infinity counts as 0 like NaN, not as a full
  // bar.
  for (const Row& r : std::vector<Row>{{0.995, 100, 0.995}, {1.7, 100, 1}, {-0.2, 0, 0}, {0.004, 0, 0.004},
                                      {0.005, 1, 0.005}, {0, 0, 0}, {0.42, 42, 0.42}, {1, 100, 1},
                                      {nan, 0, 0}, {inf, 0, 0}, {-inf, 0, 0}}) {
    EXPECT_EQ(percentage(r.fraction), r.percent) << r.fraction;
    EXPECT_EQ(clampedFraction(r.fraction), r.clamped) << r.fraction;
  }
}

TEST(ProgressNumbers, ByteCounts) {
  struct Row { std::int64_t bytes; const char* text; };
  // Units step by 1000, with no decimals for KB, up to one for MB and two from GB on, and trailing
  // zeros dropped. A value that would round to 1000 moves to the next unit: 999500 is 999.5 KB, so
  // it reads 1 MB, and 999950000 is 999.95 MB, so it reads 1 GB.
  for (const Row& r : std::vector<Row>{{0, "Zero KB"}, {1, "1 byte"}, {2, "2 bytes"}, {999, "999 bytes"},
                                      {1000, "1 KB"}, {1499, "1 KB"}, {1500, "2 KB"}, {999499, "999 KB"},
                                      {999500, "1 MB"}, {2000000, "2 MB"}, {63400000, "63.4 MB"},
                                      {105600000, "105.6 MB"}, {999950000, "1 GB"}, {1250000000, "1.25 GB"},
                                      {3000000000000, "3 TB"},
                                      {std::numeric_limits<std::int64_t>::max(), "9.22 EB"}})
    EXPECT_EQ(formatByteCount(r.bytes), r.text) << r.bytes;
  // A negative count has no text at all, unlike zero, which reads "Zero KB". The byte line below
  // goes away as a whole when either of its numbers is missing or negative.
  EXPECT_EQ(formatByteCount(-1), "");
  EXPECT_EQ(byteLine(63400000, 105600000), "63.4 MB of 105.6 MB");
  EXPECT_EQ(byteLine(0, 0), "Zero KB of Zero KB");
  EXPECT_EQ(byteLine(std::nullopt, 5), std::nullopt);
  EXPECT_EQ(byteLine(5, std::nullopt), std::nullopt);
  EXPECT_EQ(byteLine(-5, 100), std::nullopt);  // never a broken size on screen
  EXPECT_EQ(byteLine(5, -100), std::nullopt);
}

TEST(ProgressBarView, BarFollowsTheClampedFraction) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  struct Row { double fraction; const char* percent; bool leftFilled; bool rightFilled; };
  // The clock is never advanced here, so these rows also pin that a new bar is drawn at its
  // starting fraction at once, without springing up from zero.
  for (const Row& r : std::vector<Row>{{1.7, "100%", true, true}, {-0.2, "0%", false, false},
                                      {0.5, "50%", true, false}, {std::nan(""), "0%", false, false}}) {
    ProgressBar bar({r.fraction, "Downloading update\u2026", {}, {}}, clock);
    bar.resize(382, bar.heightForWidth(382));
    EXPECT_EQ(bar.percentText(), r.percent);
    const QImage img = test::render(&bar);
    const QRectF b = bar.barRect();
    // Samples are taken at mid-height, 4 pixels in from either end, to stay clear of the bar's
    // edges. A fraction of 0.5 must then colour the left sample and leave the right one unfilled.
    const int y = int(b.center().y());
    EXPECT_EQ(near(img.pixelColor(int(b.left()) + 4, y), Theme::lavender), r.leftFilled) << r.fraction;
    EXPECT_EQ(near(img.pixelColor(int(b.right()) - 4, y), Theme::lavender), r.rightFilled) << r.fraction;
  }
}

TEST(ProgressBarView, FillMovesWithASpringAndTheByteLineComesAndGoes) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  ProgressBar bar({0.1, "Downloading update\u2026", 10, 100}, clock);
  const int withBytes = bar.heightForWidth(382);
  // The total is now missing, so the byte line disappears and the view needs less height, although
  // the received count is still given.
  bar.setProgress({0.9, "Downloading update\u2026", 90, std::nullopt});
  EXPECT_LT(bar.heightForWidth(382), withBytes);
  EXPECT_EQ(bar.byteText(), std::nullopt);
  // Time moves only through the virtual clock, so right after the change the bar still shows its
  // old fraction.
  EXPECT_DOUBLE_EQ(bar.shownFraction(), 0.1);
  clock.advance(0.1);
  EXPECT_GT(bar.shownFraction(), 0.1);
  EXPECT_LT(bar.shownFraction(), 0.9);
  clock.advance(3);
  EXPECT_DOUBLE_EQ(bar.shownFraction(), 0.9);
  // A settled spring must leave nothing scheduled; a callback that kept rearming itself would show
  // up here as a pending entry.
  EXPECT_EQ(clock.pendingCount(), 0u);
  bar.setProgress({0.9, "Downloading update\u2026", 95, 100});
  EXPECT_EQ(bar.heightForWidth(382), withBytes);
  EXPECT_EQ(bar.byteText(), "95 bytes of 100 bytes");
}

TEST(UpdatePanelView, EveryStageRendered) {
  TOVRIN_OFFSCREEN_APP();
  // The name is both the picture's file name and the key for the extra checks at the end of the
  // loop. Renaming a row without changing those comparisons would skip its checks without any
  // failure.
  struct Row { QString name; UpdateStage stage; };
  const std::vector<Row> rows = {
      {"available", UpdateStage::available()},
      {"updating", UpdateStage::updating(UpdateModel::previewProgress())},
      {"failed", UpdateStage::failed("Error: Update archive returned HTTP 503")},
      {"done", UpdateStage::done()},
      {"failed-long", UpdateStage::failed(QString("The download could not finish because the disk is full. ").repeated(20))},
      {"updating-odd-numbers", UpdateStage::updating({1.7, "Installing update\u2026", -5, 100})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name.toStdString());
    ui::VirtualClock clock;
    // No caller is needed because no button is pressed in this test; the stage given here is the
    // one that gets drawn.
    UpdateModel model(r.stage, "0.4.0", nullptr, {}, clock);
    UpdatePanel panel(model, clock, Screens::two, [] { return QPoint(100, 100); });
    QWidget* w = panel.panel();
    EXPECT_EQ(w->width(), 430);
    EXPECT_EQ(w->height(), panel.view()->contentHeight());
    EXPECT_TRUE(w->isVisible());
    const QImage img = test::render(w);
    // The picture is written before the pixel and widget checks, so it is there to look at when
    // one of them fails.
    ASSERT_TRUE(img.save(pngPath(r.name)));

    // Rounded corners: the very corner is clear, the card starts inside it.
    EXPECT_EQ(img.pixelColor(1, 1).alpha(), 0);
    EXPECT_EQ(img.pixelColor(w->width() - 2, w->height() - 2).alpha(), 0);
    EXPECT_TRUE(near(img.pixelColor(40, w->height() / 2), Theme::backgroundTop, 45));
    EXPECT_EQ(panel.view()->header()->badge()->title(), "v0.4.0");

    const UpdateView* v = panel.view();
    // Available and failed share the same pair of buttons. The comparisons below work in both
    // directions: a widget must exist in its own stages and be null in the others.
    const bool buttons = r.stage.kind() == Kind::available || r.stage.kind() == Kind::failed;
    EXPECT_EQ(v->laterButton() != nullptr, buttons);
    EXPECT_EQ(v->updateButton() != nullptr, buttons);
    EXPECT_EQ(v->okButton() != nullptr, r.stage.kind() == Kind::done);
    EXPECT_EQ(v->progressBar() != nullptr, r.stage.kind() == Kind::updating);
    if (r.stage.kind() == Kind::done) {
      EXPECT_EQ(v->message()->body(), "You're up to date. Enjoy v0.4.0.");
      EXPECT_GE(v->okButton()->width(), 160);
    }
    if (buttons) {
      EXPECT_GE(v->laterButton()->width(), 150);
      // Both positions are mapped into the panel's coordinates, so the order is compared correctly
      // even if the buttons sit in different parents.
      EXPECT_LT(v->laterButton()->mapTo(w, QPoint()).x(), v->updateButton()->mapTo(w, QPoint()).x());
    }
    if (r.name == "updating") {
      EXPECT_EQ(v->progressBar()->percentText(), "42%");
      EXPECT_EQ(v->progressBar()->byteText(), "63.4 MB of 105.6 MB");
    }
    // The fraction of 1.7 is held at 100%, and the received count of -5 removes the byte line
    // instead of showing a negative size.
    if (r.name == "updating-odd-numbers") {
      EXPECT_EQ(v->progressBar()->percentText(), "100%");
      EXPECT_EQ(v->progressBar()->byteText(), std::nullopt);
    }
    // The sentence repeated 20 times is over 1000 characters, far more than the body may show, so
    // the text is cut at the line limit and its last line must end in an ellipsis.
    if (r.name == "failed-long") {
      const QStringList lines = v->message()->bodyLines(382);
      EXPECT_EQ(lines.size(), MessageView::maxBodyLines);
      EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    }
  }
}

// Tab reaches every button of the panel and the panel shows which one has the focus; Space
// presses it. Pictures: focus-<stage>.png.
TEST(UpdatePanelView, TabShowsAFocusRingOnEachButton) {
  TOVRIN_OFFSCREEN_APP();
  struct Row { QString name; UpdateStage stage; int buttons; };
  for (const Row& r : {Row{"available", UpdateStage::available(), 2}, Row{"failed", UpdateStage::failed("No network"), 2},
                       Row{"done", UpdateStage::done(), 1}}) {
    SCOPED_TRACE(r.name.toStdString());
    ui::VirtualClock clock;
    int closes = 0;
    UpdateModel model(r.stage, "0.4.0", nullptr, {[&] { ++closes; }, {}}, clock);
    UpdatePanel panel(model, clock, Screens::two, [] { return QPoint(100, 100); });
    QWidget* w = panel.panel();
    w->activateWindow();
    // Keyboard focus belongs to the active window; without this wait the focus widget could still
    // be null after the Tab key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    // Starting from the panel itself makes the first Tab land on the first button, and gives the
    // baseline picture no button focus.
    w->setFocus(Qt::OtherFocusReason);
    QImage last = test::render(w);
    std::vector<QWidget*> reached;
    for (int i = 0; i < r.buttons; ++i) {
      QTest::keyClick(w, Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_TRUE(qobject_cast<ActionButton*>(focus));
      reached.push_back(focus);
      const QImage now = test::render(w);
      // Compared with the picture before this Tab, so a ring that stays on the previous button
      // does not pass. The pixel count that follows ties the ring to the button now in focus.
      EXPECT_NE(now, last);
      EXPECT_GT(test::ringPixels(now, w, focus), 60);
      if (i == 0) {
        ASSERT_TRUE(now.save(pngPath("focus-" + r.name)));
      }
      last = now;
    }
    EXPECT_EQ(reached.front(), r.buttons == 2 ? static_cast<QWidget*>(panel.view()->laterButton())
                                              : static_cast<QWidget*>(panel.view()->okButton()));
    // Space on Later or OK closes.
    QTest::keyClick(reached.front(), Qt::Key_Space);
    EXPECT_EQ(closes, 1);
  }
}

TEST(UpdatePanelView, OpensCentredOnThePointersScreen) {
  const auto screens = Screens::two();
  // The pointer is on B, whose available area has its centre at x 1280 + 960 = 2240; taking off
  // half the width of 430 gives a left edge of 2025.
  EXPECT_EQ(UpdatePanel::initialFrame(241, screens, {1500, 500}),
            QRect(1280 + 960 - 215, 400, 430, 241)  /* 520 - 120.5, rounded */);
  EXPECT_EQ(UpdatePanel::initialFrame(240, screens, {10, 10}), QRect(640 - 215, 415 - 120, 430, 240));
  // Pointer on no screen: the primary; no screen at all: around the origin.
  EXPECT_EQ(UpdatePanel::initialFrame(240, screens, {-50, -50}), QRect(640 - 215, 415 - 120, 430, 240));
  // With no screen to centre in, the frame is placed so that its own centre is the origin.
  EXPECT_EQ(UpdatePanel::initialFrame(240, {}, {5, 5}), QRect(-215, -120, 430, 240));
}

TEST(UpdatePanelView, FitKeepsTheCentreAndTheWidth) {
  // No value means the frame stays as it is. That covers a height of zero or less, and a height
  // that rounds up to the present one.
  EXPECT_EQ(UpdatePanel::fitFrame(0, QRect(100, 100, 430, 200)), std::nullopt);
  EXPECT_EQ(UpdatePanel::fitFrame(-3, QRect(100, 100, 430, 200)), std::nullopt);
  EXPECT_EQ(UpdatePanel::fitFrame(199.2, QRect(100, 100, 430, 200)), std::nullopt);  // rounds up to 200
  // The extra 100 pixels are split evenly, so the top moves from 100 to 50 while the left edge and
  // the width stay.
  EXPECT_EQ(UpdatePanel::fitFrame(300, QRect(100, 100, 430, 200)), QRect(100, 50, 430, 300));
}

TEST(UpdatePanelView, LongFailureGrowsThePanelAroundItsCentre) {
  TOVRIN_OFFSCREEN_APP();
  ui::VirtualClock clock;
  // With no spaces to wrap at, the text has to be broken inside the word, and its size shows that
  // layout copes with far more than fits.
  const std::string big(1 << 20, 'w');  // a 1 MiB reason with no break in it
  UpdateModel model(UpdateStage::available(), "0.4.0", std::make_unique<FailingCaller>(big + " end"), {}, clock);
  UpdatePanel panel(model, clock, Screens::two, [] { return QPoint(100, 100); });
  const QRect before = panel.panel()->geometry();
  // The click reaches the failing caller, which answers during the click itself, so the stage can
  // be checked on the next line.
  QTest::mouseClick(panel.view()->updateButton(), Qt::LeftButton);
  ASSERT_EQ(model.stage().kind(), Kind::failed);
  clock.advance(0.05);  // mid-way the panel is between the two sizes
  const QRect mid = panel.panel()->geometry();
  clock.advance(1);
  const QRect after = panel.panel()->geometry();
  EXPECT_EQ(after.width(), 430);
  EXPECT_EQ(after.height(), panel.view()->contentHeight());
  EXPECT_GT(after.height(), before.height());
  EXPECT_GT(mid.height(), before.height());
  EXPECT_LT(mid.height(), after.height());
  // Rectangles have whole-number edges, so an odd change in height cannot be split evenly and the
  // vertical centre may shift by one. The width does not change, so the horizontal centre must
  // match exactly.
  EXPECT_NEAR(after.center().y(), before.center().y(), 1);
  EXPECT_EQ(after.center().x(), before.center().x());
  EXPECT_LE(panel.view()->message()->bodyLines(382).size(), 5);
  ASSERT_TRUE(test::render(panel.panel()).save(pngPath("failed-1MiB")));
}

}  // namespace
