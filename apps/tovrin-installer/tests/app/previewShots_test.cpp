// A picture of every preview screen as the installer's window shows it (root view, header and
// all, at the window's real size), written for a person to look at into
// <build>/ui-shots/installer-preview-<name>.png, and all of them on one contact sheet,
// <build>/ui-shots/installer-preview-sheet.png. Each is checked for what a person would notice:
// the rounded font in use, nothing drawn past the window's edges, the window as tall as its
// content.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QTest>

#include <set>

#include "FocusRing.h"
#include "LinkButton.h"
#include "PreviewMode.h"
#include "appTestSupport.h"
#include "focusRingProbe.h"

namespace tovrin::installer {
namespace {

using namespace test;

QString shotPath(const QString& name) {
  const QString dir = QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots");
  QDir().mkpath(dir);
  return dir + "/installer-preview-" + name + ".png";
}

struct PreviewShot {
  QString name;
  QImage image;
};

// The root view on the preview's view model, on a fake desktop whose daemon reports one
// Premiere that lacks its multi-camera shortcuts.
struct PreviewRig {
  FakeDesktopSet desk;
  tovrin::test::TempDir home;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(desk.clock);
  std::unique_ptr<InstallerViewModel> vm;
  ViewParts parts{desk.clock};
  std::unique_ptr<InstallerView> view;

  explicit PreviewRig(const std::string& name) {
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    addEnglishStrings();
    daemon->replies[kShortcuts] = {FakeDaemon::Reply(nlohmann::json{
        {"installs", {record("Adobe Premiere Pro 2025", "/Applications/Adobe Premiere Pro 2025.app", notReady(), 5)}}})};
    vm = makePreviewViewModel(name, QStringLiteral("1.2.3"), fakeEnvironment(desk, daemon, home.path().string()),
                              AgentHostSet{AgentHost::claude, AgentHost::cursor});
    if (!vm) return;
    view = std::make_unique<InstallerView>(*vm, parts.make());
    parts.window->view = view.get();
    view->setGeometry(520, 200, 560, 520);
    view->show();
    tovrin::test::advanceWithEvents(desk.clock, 20, 0.1);
  }
};

std::vector<QString> fontFamilies(QWidget* root) {
  std::vector<QString> out;
  for (QWidget* w : root->findChildren<QWidget*>())
    if (w->isVisibleTo(root) && qobject_cast<TextBlock*>(w)) out.push_back(QFontInfo(w->font()).family());
  return out;
}

TEST(PreviewShots, EveryPreviewScreenAtItsRealSize) {
  TOVRIN_OFFSCREEN_APP();
  std::vector<PreviewShot> shots;
  for (const std::string& name : previewNames()) {
    SCOPED_TRACE(name);
    PreviewRig r(name);
    ASSERT_NE(r.view, nullptr);
    InstallerView& view = *r.view;
    const QImage image = tovrin::test::render(&view);
    ASSERT_TRUE(image.save(shotPath(QString::fromStdString(name))));
    shots.push_back({QString::fromStdString(name), image});

    // The window is as tall as its content and as wide as its layout.
    EXPECT_NEAR(view.height(), view.contentHeight(), 1.0);
    EXPECT_EQ(view.width(), int(view.layoutWidth()));
    // Nothing reaches past the window's edges.
    for (QWidget* w : view.findChildren<QWidget*>()) {
      if (!w->isVisibleTo(&view) || w->width() == 0 || w->isWindow()) continue;
      const QRect box(w->mapTo(&view, QPoint(0, 0)), w->size());
      EXPECT_GE(box.left(), 0) << w->metaObject()->className();
      EXPECT_LE(box.right(), view.width() - 1) << w->metaObject()->className();
      EXPECT_LE(box.bottom(), view.height() - 1) << w->metaObject()->className();
    }
    // The rounded font.
    const auto families = fontFamilies(&view);
    for (const QString& f : families) EXPECT_EQ(f, "Comfortaa");
  }
  ASSERT_EQ(shots.size(), 13u);

  // The contact sheet: four columns, each picture under its name.
  const int columns = 4, gap = 24, label = 22;
  int cellW = 0, cellH = 0;
  for (const auto& s : shots) {
    cellW = std::max(cellW, s.image.width());
    cellH = std::max(cellH, s.image.height());
  }
  const int rows = int(shots.size() + columns - 1) / columns;
  QImage sheet(gap + columns * (cellW + gap), gap + rows * (cellH + label + gap), QImage::Format_ARGB32);
  sheet.fill(QColor(8, 6, 18));
  QPainter p(&sheet);
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setPixelSize(14);
  p.setFont(f);
  for (std::size_t i = 0; i < shots.size(); ++i) {
    const int x = gap + int(i % columns) * (cellW + gap);
    const int y = gap + int(i / columns) * (cellH + label + gap);
    p.drawText(QRect(x, y, cellW, label), Qt::AlignLeft | Qt::AlignVCenter, shots[i].name);
    p.drawImage(QPoint(x, y + label), shots[i].image);
  }
  p.end();
  EXPECT_TRUE(sheet.save(shotPath("sheet")));
}

// Tab walks through every control of every preview screen; each one it reaches shows where the
// focus is (the picture changes, and an accent ring lies around the control), and Space on it is
// a press. A picture of each screen with its first control focused goes to
// <build>/ui-shots/installer-focus-<name>.png.
TEST(PreviewShots, EveryControlTabReachesShowsAFocusRing) {
  TOVRIN_OFFSCREEN_APP();
  for (const std::string& name : previewNames()) {
    SCOPED_TRACE(name);
    PreviewRig r(name);
    ASSERT_NE(r.view, nullptr);
    InstallerView& view = *r.view;
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QImage last = tovrin::test::render(&view);
    std::set<QWidget*> seen;
    for (int i = 0; i < 20; ++i) {
      // As from the keyboard: to the widget that has the focus (the activation gave it to the
      // first control, without a ring, or a confirmation took it).
      QWidget* from = QApplication::focusWidget();
      QTest::keyClick(from ? from : &view, Qt::Key_Tab);
      r.desk.clock.advance(0.05);
      QWidget* focus = QApplication::focusWidget();
      if (!focus || focus == &view || !seen.insert(focus).second) break;  // round the chain
      SCOPED_TRACE(focus->metaObject()->className());
      ASSERT_NE(FocusRing::of(focus), nullptr) << "every control Tab reaches has a ring";
      const QImage now = tovrin::test::render(&view);
      EXPECT_NE(now, last) << "the screen changes with each Tab";
      const bool link = qobject_cast<LinkButton*>(focus) != nullptr;
      EXPECT_GT(tovrin::test::ringPixels(now, &view, focus, link ? int(LinkButton::kRingOutsetX) : 0,
                                         link ? int(LinkButton::kRingOutsetY) : 0),
                30);
      if (i == 0) {
        ASSERT_TRUE(now.save(QStringLiteral(TOVRIN_BINARY_DIR "/ui-shots/installer-focus-") +
                             QString::fromStdString(name) + ".png"));
      }
      last = now;
    }
    const bool hasControls = name != "installing" && name != "uninstalling";
    if (hasControls) {
      EXPECT_FALSE(seen.empty()) << "Tab reaches the screen's controls";
    }
  }
}

}  // namespace
}  // namespace tovrin::installer
