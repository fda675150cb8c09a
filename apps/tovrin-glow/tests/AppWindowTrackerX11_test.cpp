// The tracker against real windows: a private X server with openbox, the stand-in editor in a
// bundle of this test's own (so parallel tests never see each other's editor), and the real
// window list, /proc and bundles.
#include <gtest/gtest.h>

#include <QTest>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <thread>

#include "AppWindowTracker.h"
#include "desktop/x11WindowSystem.h"
#include "harness.h"
#include "qtTestSupport.h"
#include "standinEditor.h"
#include "xsession.h"

namespace tovrin::glow {
namespace {
namespace fs = std::filesystem;
using test::EditorProcess;

using tovrin::test::eventually;

class TrackerOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<test::XSession>();
    ASSERT_TRUE(session_->ok()) << session_->error();
    id_ = "com.adobe.PremierePro.25.test" + std::to_string(getpid());
    bundle_ = test::copyEditorBundle(dir_.path(), "Adobe Premiere Pro 2025", id_);
    // The same program outside any bundle: another application.
    other_ = dir_.file("other-editor");
    fs::copy_file(bundle_ + "/Contents/MacOS/" + test::kEditorExecutableName, other_);
    windows_ = std::make_unique<desktop::X11WindowSystem>(session_->display());
    workspace_ = std::make_unique<desktop::SystemWorkspace>(*windows_);
  }

  std::string editorExe() const { return bundle_ + "/Contents/MacOS/" + test::kEditorExecutableName; }
  AppWindowTracker::Services services() { return {*windows_, *workspace_, clock_}; }
  // Starts an editor (the tracked one, or another program) and waits for its window.
  unsigned long launch(EditorProcess& p, bool tracked, std::vector<std::string> args) {
    EXPECT_TRUE(p.start(session_->display(), tracked ? editorExe() : other_, args));
    unsigned long id = p.waitReady();
    EXPECT_NE(id, 0u) << "the editor did not come up";
    return id;
  }
  // The window-list entry of a window, once the window manager has it framed.
  std::optional<desktop::WindowInfo> entry(unsigned long number) {
    for (auto& w : windows_->windows())
      if (w.number && *w.number == std::int64_t(number) && w.frameWindow != number) return w;
    return std::nullopt;
  }

  test::TempDir dir_;
  std::unique_ptr<test::XSession> session_;
  std::string id_, bundle_, other_;
  std::unique_ptr<desktop::X11WindowSystem> windows_;
  std::unique_ptr<desktop::SystemWorkspace> workspace_;
  ui::VirtualClock clock_;
};

TEST_F(TrackerOnX, FindsTheEditorsWindowWithItsFrameAndLayer) {
  EditorProcess editor;
  unsigned long main = launch(editor, true, {"--size", "700x500", "--pos", "120,90"});
  AppWindowTracker tracker(id_, false, services());
  EXPECT_EQ(tracker.processIdentifier(), editor.pid());
  std::optional<AppWindowTracker::Window> w;
  ASSERT_TRUE(eventually([&] { return (w = tracker.frontWindow()) && w->frame.height() > 500; }));
  EXPECT_EQ(w->number, std::int64_t(main));
  EXPECT_EQ(w->layer, 0);
  EXPECT_TRUE(w->coveredBy.empty());
  // The frame is the window manager's frame: it holds the client area (read with xwininfo)
  // and the title bar above it.
  int x = 0, y = 0;
  eventually([&] {  // both read again until the frame holds the client
    if (auto now = tracker.frontWindow()) w = now;
    const test::WindowGeometry client = test::clientGeometry(session_->display(), std::to_string(main));
    x = client.x;
    y = client.y;
    return w->frame.left() <= x && w->frame.top() < y && w->frame.right() >= x + 700 && w->frame.bottom() >= y + 500;
  }, 5, 0.05);
  EXPECT_LE(w->frame.left(), x);
  EXPECT_LT(w->frame.top(), y);
  EXPECT_GE(w->frame.right(), x + 700);
  EXPECT_GE(w->frame.bottom(), y + 500);
  EXPECT_NE(w->frameWindow, 0u);
  EXPECT_NE(w->frameWindow, main);
  // An application of another identifier has no window here.
  EXPECT_FALSE(AppWindowTracker(id_ + ".other", false, services()).frontWindow());
}

TEST_F(TrackerOnX, CoveredByAndOwnsWindowFollowTheStacking) {
  EditorProcess editor, over, aside;
  launch(editor, true, {"--size", "800x600", "--pos", "100,100"});
  unsigned long overId = launch(over, false, {"--size", "300x250", "--pos", "700,500"});
  unsigned long asideId = launch(aside, false, {"--size", "200x150", "--pos", "1000,40"});
  AppWindowTracker tracker(id_, false, services());
  std::optional<AppWindowTracker::Window> w;
  std::optional<desktop::WindowInfo> overEntry, asideEntry;
  ASSERT_TRUE(eventually([&] {
    w = tracker.frontWindow();
    overEntry = entry(overId);
    asideEntry = entry(asideId);
    return w && overEntry && asideEntry && w->coveredBy.size() == 1;
  })) << (w ? w->coveredBy.size() : 99);
  // Only the intersecting window, with its whole frame; the one beside is left out.
  const auto& f = *overEntry->frame;
  EXPECT_EQ(w->coveredBy[0], QRectF(f.x, f.y, f.width, f.height));
  ASSERT_FALSE(w->frame.intersects(QRectF(asideEntry->frame->x, asideEntry->frame->y,
                                          asideEntry->frame->width, asideEntry->frame->height)));

  EXPECT_TRUE(tracker.ownsWindow(QPointF(300, 300)));
  EXPECT_FALSE(tracker.ownsWindow(QPointF(f.x + 20, f.y + 40)));  // the other window's part
  EXPECT_FALSE(tracker.ownsWindow(QPointF(1050, 100)));           // the window aside
  EXPECT_FALSE(tracker.ownsWindow(QPointF(5, 790)));              // the bare desktop

  // Raising the editor uncovers it.
  editor.send("raise");
  ASSERT_TRUE(eventually([&] { return (w = tracker.frontWindow()) && w->coveredBy.empty(); }));
  EXPECT_TRUE(tracker.ownsWindow(QPointF(f.x + 20, f.y + 40)));
}

TEST_F(TrackerOnX, SmallWindowsAreNotTheFrontWindow) {
  EditorProcess editor;
  unsigned long main = launch(editor, true, {"--size", "300x40", "--pos", "100,100"});
  // The window is there, with the editor's pid, but 100 px tall or less with its frame.
  ASSERT_TRUE(eventually([&] { return entry(main).has_value(); }));
  auto e = entry(main);
  EXPECT_EQ(e->pid, editor.pid());
  ASSERT_LE(e->frame->height, 100);
  AppWindowTracker tracker(id_, false, services());
  EXPECT_FALSE(tracker.frontWindow());
  editor.send("move 100 100 300 200");
  std::optional<AppWindowTracker::Window> w;
  ASSERT_TRUE(eventually([&] { return (w = tracker.frontWindow()).has_value(); }));
  EXPECT_EQ(w->number, std::int64_t(main));
  EXPECT_GT(w->frame.height(), 200);
}

// Qt's modal dialog, and a dialog as other toolkits make theirs (type dialog, transient for the
// main window, no modal state): both are modal panels.
TEST_F(TrackerOnX, TheModalDialogIsFollowedOnlyWithModalPanels) {
  for (const char* kind : {"--dialog", "--plain-dialog"}) {
    SCOPED_TRACE(kind);
    EditorProcess editor;
    unsigned long main = launch(editor, true, {"--size", "900x650", "--pos", "60,60", kind});
    std::string dialogLine = editor.waitLine("dialog ");
    ASSERT_FALSE(dialogLine.empty());
    const std::int64_t dialog = std::stoll(dialogLine);
    std::optional<desktop::WindowInfo> d;
    ASSERT_TRUE(eventually([&] { return (d = entry(dialog)) && d->layer == desktop::kModalPanelLayer; }))
        << (d ? *d->layer : -99);
    ASSERT_TRUE(QRectF(d->frame->x, d->frame->y, d->frame->width, d->frame->height)
                    .intersects(QRectF(60, 60, 900, 650)));

    AppWindowTracker plain(id_, false, services());
    // (The workspace finds a program started since its last full read within a second.)
    ASSERT_TRUE(eventually([&] { return plain.processIdentifier() == editor.pid(); }));
    auto w = plain.frontWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->number, std::int64_t(main));
    EXPECT_TRUE(w->coveredBy.empty());  // the dialog neither matches nor covers

    AppWindowTracker modal(id_, true, services());
    w = modal.frontWindow();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->number, dialog);
    EXPECT_EQ(w->layer, desktop::kModalPanelLayer);
    // A point on the dialog belongs to the editor either way.
    const QPointF onDialog(d->frame->x + 10, d->frame->y + 10);
    EXPECT_TRUE(modal.ownsWindow(onDialog));
    EXPECT_TRUE(plain.ownsWindow(onDialog));  // the main window lies under it

    editor.send("close-dialog");
    ASSERT_TRUE(eventually([&] { return (w = modal.frontWindow()) && w->number == std::int64_t(main); }));
  }
}

TEST_F(TrackerOnX, PidComesFromTheServerWhenTheWindowClaimsNone) {
  EditorProcess editor;
  unsigned long main = launch(editor, true, {"--no-net-wm-pid", "--no-class"});
  std::string props;
  eventually([&] {  // asked again should a read end with an error
    int status = -1;
    props = test::runOnDisplay(session_->display(), "xprop", {"-id", std::to_string(main), "_NET_WM_PID", "WM_CLASS"},
                               &status);
    return status == 0 && props.find("_NET_WM_PID") != std::string::npos && props.find("WM_CLASS") != std::string::npos;
  }, 5, 0.05);
  ASSERT_NE(props.find("_NET_WM_PID:  not found"), std::string::npos) << props;
  ASSERT_NE(props.find("WM_CLASS:  not found"), std::string::npos) << props;
  ASSERT_TRUE(eventually([&] { return entry(main).has_value(); }));
  auto e = entry(main);
  EXPECT_EQ(e->pid, editor.pid());
  EXPECT_EQ(e->ownerClass, "");
  AppWindowTracker tracker(id_, false, services());
  auto w = tracker.frontWindow();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->number, std::int64_t(main));
}

TEST_F(TrackerOnX, ThePollCarriesOnWhenTheEditorExitsMidPoll) {
  EditorProcess editor;
  launch(editor, true, {});
  AppWindowTracker tracker(id_, true, services());
  std::vector<std::optional<AppWindowTracker::Window>> seen;
  tracker.setOnWindow([&](const auto& w) { seen.push_back(w); });
  ASSERT_TRUE(eventually([&] { return tracker.frontWindow().has_value(); }));
  tracker.start();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(tracker.screen());
  // Killed between polls, while its windows may still be on their way out.
  kill(editor.pid(), SIGKILL);
  eventually([&] {
    clock_.advance(1.0 / 30);
    return !seen.empty() && !seen.back();
  }, 1.5);
  ASSERT_FALSE(seen.back());
  const size_t before = seen.size();
  clock_.advance(10.0 / 30);
  EXPECT_EQ(seen.size(), before + 10);  // nil on every tick
  EXPECT_TRUE(tracker.screen());         // kept
  editor.stop();
}

TEST_F(TrackerOnX, ABrokenConnectionGivesNoWindowAndThePollSurvives) {
  EditorProcess editor;
  launch(editor, true, {});
  AppWindowTracker tracker(id_, false, services());
  int nils = 0, windows = 0;
  tracker.setOnWindow([&](const auto& w) { ++(w ? windows : nils); });
  ASSERT_TRUE(eventually([&] { return tracker.frontWindow().has_value(); }));
  tracker.start();
  EXPECT_EQ(windows, 1);
  session_.reset();  // the X server goes away; the editor loses its display too
  clock_.advance(1);
  EXPECT_EQ(nils, 30);
  EXPECT_TRUE(windows_->windows().empty());
  EXPECT_FALSE(windows_->connected());
  EXPECT_FALSE(tracker.ownsWindow(QPointF(300, 300)));
  editor.stop();
}

}  // namespace
}  // namespace tovrin::glow
