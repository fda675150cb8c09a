// The glow around the stand-in editor on a private X server with openbox, with and without a
// compositing manager: it follows the editor's frame while the editor moves (over it with a
// compositing manager, around it without one), sits directly above it in the stacking order
// (below a window covering it), leaves holes where that window covers the editor, lets clicks
// through, and never hides or darkens any of the editor's window. Root-window screenshots go
// to the build folder.
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "AppWindowTracker.h"
#include "GlowOverlay.h"
#include "harness.h"
#include "qtTestSupport.h"
#include "standinEditor.h"
#include "ui/WindowHints.h"
#include "xsession.h"

using namespace tovrin;
using namespace tovrin::glow;

namespace {

struct XConn {
  explicit XConn(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  ~XConn() { xcb_disconnect(c); }
  QRect geometry(uint32_t w) {
    auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
    auto* t = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
    QRect r = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
    std::free(g);
    std::free(t);
    return r;
  }
  // What the window itself shows (with a compositing manager: its own contents, whatever lies
  // over it on screen; without one: the screen there), decorations and children included.
  QImage image(uint32_t w) {
    QRect g = geometry(w);
    auto* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, uint16_t(g.width()), uint16_t(g.height()), ~0u),
        nullptr);
    QImage out;
    if (r && r->depth == 24 && xcb_get_image_data_length(r) >= g.width() * g.height() * 4)
      out = QImage(xcb_get_image_data(r), g.width(), g.height(), g.width() * 4, QImage::Format_RGB32).copy();
    std::free(r);
    return out;
  }
  // The rectangles of a window's input shape.
  int inputRectangles(uint32_t w) {
    auto* r = xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, w, XCB_SHAPE_SK_INPUT), nullptr);
    int n = r ? xcb_shape_get_rectangles_rectangles_length(r) : -1;
    std::free(r);
    return n;
  }
  std::vector<uint32_t> stacking() {
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    std::vector<uint32_t> out;
    if (r) out.assign(xcb_query_tree_children(r), xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
    std::free(r);
    return out;
  }
  uint32_t activeWindow() {
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
    auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, root, a->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
    uint32_t w = p && xcb_get_property_value_length(p) == 4 ? *static_cast<uint32_t*>(xcb_get_property_value(p)) : 0;
    std::free(a);
    std::free(p);
    return w;
  }
  xcb_connection_t* c;
  uint32_t root;
};

QWidget* glowWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Tovrin glow") return w;
  return nullptr;
}

QImage screenshot(const std::string& display, const std::string& name) {
  const std::string path = std::string(TOVRIN_BINARY_DIR) + "/" + name;
  int status = -1;
  tovrin::test::runOnDisplay(display, "import", {"-window", "root", path}, &status);
  EXPECT_EQ(status, 0) << "import (imagemagick) failed";
  return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
}

int distance(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
}

using tovrin::test::eventually;

class GlowOnX11 : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(GlowOnX11, FollowsTheEditorWithHolesClickThroughAndNoDarkBox) {
  const bool composited = GetParam();
  tovrin::test::XSession session(tovrin::test::XSessionOptions{.compositor = composited});
  ASSERT_TRUE(session.ok()) << session.error();
  if (!tovrin::test::qtApp("xcb", session.display())) GTEST_SKIP() << "Qt already runs on another platform";
  ASSERT_EQ(ui::compositingManagerRunning(), composited);

  tovrin::test::TempDir dir;
  const std::string id = "com.example.glowtest." + std::to_string(getpid());
  const std::string bundle = tovrin::test::copyEditorBundle(dir.path(), "Editor", id);
  const std::string coverBundle = tovrin::test::copyEditorBundle(dir.path(), "Cover", id + ".cover");
  tovrin::test::EditorProcess editor, cover;
  ASSERT_TRUE(editor.start(session.display(), bundle + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName,
                           {"--size", "640x420", "--pos", "120,90"}));
  const unsigned long editorWindow = editor.waitReady();
  ASSERT_NE(editorWindow, 0u);
  ASSERT_TRUE(cover.start(session.display(), coverBundle + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName,
                          {"--size", "300x200", "--pos", "620,330"}));
  ASSERT_NE(cover.waitReady(), 0u);

  XConn x(session.display());
  AppWindowTracker tracker(id, false);
  // The editor as it looks before any glow: its own window, and the screen.
  std::optional<AppWindowTracker::Window> w;
  ASSERT_TRUE(eventually([&] { return (w = tracker.frontWindow()) && !w->coveredBy.empty() && w->frameWindow; }));
  QTest::qWait(300);  // settled: both windows drawn, the cover active
  const QImage editorBefore = x.image(w->frameWindow);
  ASSERT_FALSE(editorBefore.isNull());
  const std::string mode = composited ? "composited" : "no-compositor";
  const QImage screenBefore = screenshot(session.display(), "glow-screen-" + mode + "-before.png");

  GlowOverlay overlay(false);
  tracker.setOnWindow([&](const std::optional<AppWindowTracker::Window>& w) { overlay.follow(w); });
  overlay.show();
  tracker.start();

  // Placed with the covered part cut out: over the editor's frame with a compositing manager,
  // around it without one.
  ASSERT_TRUE(eventually([&] {
    w = tracker.frontWindow();
    return w && glowWindow() && glowWindow()->isVisible() && !w->coveredBy.empty();
  }));
  QTest::qWait(600);  // faded in, breathing
  QWidget* glow = glowWindow();
  const uint32_t glowId = uint32_t(glow->winId());
  QRect f, g;
  eventually([&] {  // the frame and the glow, read again until the glow lies on the frame
    if (auto now = tracker.frontWindow()) w = now;
    f = w->frame.toRect();
    g = x.geometry(glowId);
    const int ring = (g.width() - f.width()) / 2;
    return composited ? g == f : ring > 10 && g == f.adjusted(-ring, -ring, ring, ring);
  });
  const int ring = (g.width() - f.width()) / 2;
  if (composited) {
    EXPECT_EQ(g, f);
  } else {
    EXPECT_GT(ring, 10);
    EXPECT_EQ(g, f.adjusted(-ring, -ring, ring, ring));
  }
  ASSERT_EQ(overlay.cutouts().size(), 1u);
  EXPECT_EQ(overlay.cutouts()[0], w->coveredBy[0].translated(-w->frame.topLeft()));
  EXPECT_EQ(x.inputRectangles(glowId), 0) << "clicks go through";

  // Directly above the editor's frame, below the window covering it.
  auto order = x.stacking();
  auto pos = [&](uint32_t win) { return std::find(order.begin(), order.end(), win) - order.begin(); };
  EXPECT_EQ(pos(glowId), pos(w->frameWindow) + 1);

  // The editor's window, title bar included, is untouched while the glow shows.
  const QImage editorDuring = x.image(w->frameWindow);
  ASSERT_EQ(editorDuring.size(), editorBefore.size());
  int changed = 0;
  for (int yy = 0; yy < editorBefore.height(); ++yy)
    for (int xx = 0; xx < editorBefore.width(); ++xx)
      changed += editorBefore.pixel(xx, yy) != editorDuring.pixel(xx, yy);
  EXPECT_EQ(changed, 0) << "pixels of the editor's window changed under the glow";

  const std::string shot = "glow-screen-" + mode + ".png";
  QImage screen = screenshot(session.display(), shot);
  ASSERT_FALSE(screen.isNull());
  const QRgb editorBackground = screen.pixel(f.center().x() - 150, f.center().y());
  // No dark box: the inside of the editor shows the editor, not black.
  EXPECT_GT(qGray(editorBackground), 120);
  EXPECT_LT(distance(screen.pixel(f.x() + 200, f.y() + 200), editorBackground), 10);
  // The glow band along the left edge is orchid-tinted (pink: red and blue well above green):
  // inside the frame's edge with a compositing manager, outside it without one.
  const QRgb band = composited ? screen.pixel(f.x() + 2, f.center().y()) : screen.pixel(f.x() - ring / 2, f.center().y());
  EXPECT_GT(qRed(band) - qGreen(band), 40) << std::hex << band;
  EXPECT_GT(qBlue(band) - qGreen(band), 40) << std::hex << band;
  if (!composited) {
    // On screen too, every pixel of the editor's frame is what it was before the glow.
    int differ = 0;
    for (int yy = f.top(); yy <= f.bottom(); ++yy)
      for (int xx = f.left(); xx <= f.right(); ++xx)
        differ += screen.pixel(xx, yy) != screenBefore.pixel(xx, yy);
    EXPECT_EQ(differ, 0) << "screen pixels of the editor's frame changed";
    // The whole ring carries the glow: top, bottom and right of the frame as well.
    for (QPoint p : {QPoint(f.center().x() - 100, f.top() - ring / 2), QPoint(f.center().x() - 100, f.bottom() + ring / 2),
                     QPoint(f.right() + ring / 2, f.top() + 60)}) {
      const QRgb c = screen.pixel(p);
      EXPECT_GT(qRed(c) - qGreen(c), 40) << p.x() << "," << p.y() << " " << std::hex << c;
    }
  }
  // Where the cover lies over the editor's right edge there is no glow: the cover's own look.
  const QRect c = w->coveredBy[0].toRect();
  const QRgb underCover = screen.pixel(f.right() - 2, c.y() + c.height() / 2);
  const QRgb coverInside = screen.pixel(c.center().x(), c.center().y());
  EXPECT_LT(distance(underCover, coverInside), 10) << std::hex << underCover << " " << coverInside;

  // Click-through: a click on the glow band (with a compositing manager; on the frame's edge
  // without one) activates the editor below it (the cover was active).
  ASSERT_TRUE(eventually([&] { return x.activeWindow() != 0 && x.activeWindow() != editorWindow; }));
  int status = -1;
  tovrin::test::runOnDisplay(session.display(), "xdotool",
                     {"mousemove", std::to_string(f.x() + 3), std::to_string(f.center().y()), "click", "1"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(eventually([&] { return x.activeWindow() == editorWindow; }));
  // The window manager raised the editor; the next poll puts the glow right above it again.
  EXPECT_TRUE(eventually([&] {
    order = x.stacking();
    auto now = tracker.frontWindow();
    return now && now->coveredBy.empty() && pos(glowId) == pos(now->frameWindow) + 1 &&
           overlay.cutouts().empty();
  }));

  // Stays exactly over the frame while the editor moves.
  for (int step = 0; step < 6; ++step) {
    editor.send("move " + std::to_string(60 + step * 37) + " " + std::to_string(50 + step * 23));
    ASSERT_TRUE(eventually([&] {
      auto now = tracker.frontWindow();
      return now && now->frame.x() == 60 + step * 37 &&
             x.geometry(glowId) == now->frame.toRect().adjusted(-ring, -ring, ring, ring);
    })) << "step " << step;
  }

  // Hidden: off screen after the fade, the editor untouched.
  bool hidden = false;
  overlay.hide([&] { hidden = true; });
  EXPECT_TRUE(eventually([&] { return hidden; }, 2));
  EXPECT_FALSE(glow->isVisible());
  tracker.stop();
}

INSTANTIATE_TEST_SUITE_P(Compositor, GlowOnX11, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithXcompmgr" : "WithoutCompositor"; });

TEST(GlowOnX11, FollowsTheModalDialogAtHalfDepth) {
  tovrin::test::XSession session(tovrin::test::XSessionOptions{.compositor = true});
  ASSERT_TRUE(session.ok()) << session.error();
  if (!tovrin::test::qtApp("xcb", session.display())) GTEST_SKIP() << "Qt already runs on another platform";
  tovrin::test::TempDir dir;
  const std::string id = "com.example.glowdialog." + std::to_string(getpid());
  const std::string bundle = tovrin::test::copyEditorBundle(dir.path(), "Editor", id);
  tovrin::test::EditorProcess editor;
  ASSERT_TRUE(editor.start(session.display(), bundle + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName,
                           {"--size", "700x480", "--pos", "80,60", "--dialog"}));
  ASSERT_NE(editor.waitReady(), 0u);
  const std::string dialog = editor.waitLine("dialog ");
  ASSERT_FALSE(dialog.empty());

  AppWindowTracker tracker(id, true);
  GlowOverlay overlay(true);
  tracker.setOnWindow([&](const std::optional<AppWindowTracker::Window>& w) { overlay.follow(w); });
  overlay.show();
  tracker.start();
  XConn x(session.display());
  std::optional<AppWindowTracker::Window> w;
  ASSERT_TRUE(eventually([&] {
    w = tracker.frontWindow();
    return w && w->layer == desktop::modalPanelLayer() && glowWindow() && glowWindow()->isVisible() &&
           overlay.depth() == 0.5;
  }));
  EXPECT_EQ(std::to_string(w->number), dialog);
  const uint32_t glowId = uint32_t(glowWindow()->winId());
  EXPECT_TRUE(eventually([&] {
    auto order = x.stacking();
    auto pos = [&](uint32_t win) { return std::find(order.begin(), order.end(), win) - order.begin(); };
    return x.geometry(glowId) == w->frame.toRect() && pos(glowId) == pos(w->frameWindow) + 1;
  }));
  QTest::qWait(500);
  QImage screen = screenshot(session.display(), "glow-screen-dialog.png");
  const QRect f = w->frame.toRect();
  const QRgb band = screen.pixel(f.x() + 1, f.center().y());
  EXPECT_GT(qBlue(band) - qGreen(band), 30) << std::hex << band;  // lavender-tinted
  tracker.stop();
}
