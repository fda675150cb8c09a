// Window hints against a private X server with openbox (and xcompmgr where it matters), with
// plain xcb windows standing in for our own and other programs' windows.
#include "desktop/windowHints.h"

#include <gtest/gtest.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "xsession.h"

using namespace tovrin::desktop;
using tovrin::test::XSession;
using tovrin::test::XSessionOptions;

namespace {

// A plain X client for the tests. It owns the connection that WindowHints borrows, so it has to be
// declared before the hints and outlive them. Sharing one connection also means the server handles
// the requests of both in the order they were made.
class XClient {
 public:
  // Needs a display that accepts connections, which is why the tests assert session.ok() first.
  // The screen pointer refers to setup data owned by the connection and ends with it.
  explicit XClient(const std::string& display) {
    c = xcb_connect(display.c_str(), nullptr);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  }
  ~XClient() { xcb_disconnect(c); }

  uint32_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    uint32_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

  // Leaves the window unmapped and the request unflushed. Later requests on the same connection
  // still find the window, since they follow the creation.
  uint32_t window(int x, int y, int w, int h, bool overrideRedirect, uint32_t eventMask = 0) {
    uint32_t id = xcb_generate_id(c);
    // The values must be in the bit order of the mask: back pixel, override-redirect, event mask.
    const uint32_t values[] = {screen->white_pixel, overrideRedirect ? 1u : 0u, eventMask};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, int16_t(x), int16_t(y),
                      uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    return id;
  }

  // Returns without waiting. For a managed window the map request is redirected to the window
  // manager, so tests poll mapped() before relying on it.
  void map(uint32_t w) {
    xcb_map_window(c, w);
    xcb_flush(c);
  }

  // Reads up to 64 values of a 32-bit property. An absent property, one of another type or a
  // vanished window all give an empty list.
  std::vector<uint32_t> cardinals(uint32_t w, const char* prop, uint32_t type) {
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(prop), type, 0, 64), nullptr);
    std::vector<uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  bool hasState(uint32_t w, const char* state) {
    auto s = cardinals(w, "_NET_WM_STATE", XCB_ATOM_ATOM);
    return std::find(s.begin(), s.end(), atom(state)) != s.end();
  }

  // Root children, bottom to top.
  std::vector<uint32_t> stacking() {
    auto* r = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
    std::vector<uint32_t> out;
    if (r) {
      auto* ch = xcb_query_tree_children(r);
      // The children lie inside the reply, so they are copied out before it is freed.
      out.assign(ch, ch + xcb_query_tree_children_length(r));
    }
    std::free(r);
    return out;
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
};

using tovrin::test::eventually;

// Stricter than the check inside WindowHints: viewable requires the ancestors to be mapped too, so
// for a framed window the frame is up as well.
bool mapped(XClient& x, uint32_t w) {
  auto* r = xcb_get_window_attributes_reply(x.c, xcb_get_window_attributes(x.c, w), nullptr);
  bool m = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return m;
}

}  // namespace

// Covers both branches of changeState: first a mapped window, which is changed by message alone,
// then an unmapped one, whose properties are written directly. The results are polled because the
// window manager acts in its own time.
TEST(WindowHints, LevelAndEveryWorkspaceOnMappedAndUnmappedWindows) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  XClient x(session.display());
  WindowHints hints(x.c);
  ASSERT_TRUE(hints.ok());

  // A shown window gets its states from the window manager, through client messages.
  uint32_t shown = x.window(100, 100, 300, 200, false);
  x.map(shown);
  ASSERT_TRUE(eventually([&] { return mapped(x, shown); }));
  hints.setLevel(shown, StackLevel::floating);
  EXPECT_TRUE(eventually([&] { return x.hasState(shown, "_NET_WM_STATE_ABOVE"); }));
  hints.setEveryWorkspace(shown, true);
  // (openbox has no sticky state; it puts the window on all desktops.)
  EXPECT_TRUE(eventually([&] {
    return x.cardinals(shown, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == std::vector<uint32_t>{0xFFFFFFFFu};
  }));
  hints.setSkipTaskbar(shown, true);
  EXPECT_TRUE(eventually([&] {
    return x.hasState(shown, "_NET_WM_STATE_SKIP_TASKBAR") && x.hasState(shown, "_NET_WM_STATE_SKIP_PAGER");
  }));
  hints.setSkipTaskbar(shown, false);
  EXPECT_TRUE(eventually([&] { return !x.hasState(shown, "_NET_WM_STATE_SKIP_TASKBAR"); }));
  hints.setLevel(shown, StackLevel::normal);
  hints.setEveryWorkspace(shown, false);
  EXPECT_TRUE(eventually([&] {
    // Turning it off sends the window to the current desktop, here 0.
    return !x.hasState(shown, "_NET_WM_STATE_ABOVE") &&
           x.cardinals(shown, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == std::vector<uint32_t>{0};
  }));

  // A window not yet shown carries the states into its first map.
  uint32_t later = x.window(200, 200, 300, 200, false);
  // Each call merges into the property the last one wrote: {ABOVE}, then {ABOVE, STICKY}, then
  // both skip states as well. Had a call replaced the list with its own states, ABOVE would be
  // missing after the map.
  hints.setLevel(later, StackLevel::aboveDialogs);
  hints.setEveryWorkspace(later, true);
  hints.setSkipTaskbar(later, true);
  x.map(later);
  ASSERT_TRUE(eventually([&] { return mapped(x, later); }));
  EXPECT_TRUE(eventually([&] {
    return x.hasState(later, "_NET_WM_STATE_ABOVE") && x.hasState(later, "_NET_WM_STATE_SKIP_TASKBAR") &&
           x.cardinals(later, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL) == std::vector<uint32_t>{0xFFFFFFFFu};
  }));
}

// Checks the exact stacking position, not just "somewhere above": the overlay must be the very
// next root child after the tracked window's frame, behind anything already in front of that
// frame.
TEST(WindowHints, RestacksAnOverlayDirectlyAboveTheFrameOfAnotherWindow) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  XClient x(session.display());
  WindowHints hints(x.c);

  uint32_t tracked = x.window(50, 50, 400, 300, false);
  uint32_t other = x.window(300, 200, 400, 300, false);
  x.map(tracked);
  // Waiting for the first window before mapping the second fixes the order the two are managed in,
  // so the other one starts out in front.
  ASSERT_TRUE(eventually([&] { return mapped(x, tracked); }));
  x.map(other);
  ASSERT_TRUE(eventually([&] { return mapped(x, other); }));
  // Override-redirect keeps the overlay a direct child of the root. X only stacks a window
  // relative to a sibling, and the frame is a root child too.
  uint32_t overlay = x.window(50, 50, 400, 300, true);
  x.map(overlay);

  uint32_t frame = hints.frameOf(tracked);
  ASSERT_NE(frame, 0u);
  EXPECT_NE(frame, tracked) << "openbox reparents into a frame";
  uint32_t otherFrame = hints.frameOf(other);

  ASSERT_TRUE(hints.restackAbove(overlay, tracked));
  // No polling needed: restackAbove returns after the server has answered.
  auto order = x.stacking();
  // Captures order by reference, so it follows each later reading. A window that is not listed
  // gets the position order.size().
  auto pos = [&](uint32_t w) { return std::find(order.begin(), order.end(), w) - order.begin(); };
  EXPECT_EQ(pos(overlay), pos(frame) + 1);
  EXPECT_LT(pos(overlay), pos(otherFrame)) << "the other program's window stays in front";

  // The window manager raises the tracked window (and restacks its own windows, pushing the
  // overlay down); the next restack puts the overlay right above it again.
  tovrin::test::runOnDisplay(session.display(), "xdotool", {"windowraise", std::to_string(tracked)});
  ASSERT_TRUE(eventually([&] {
    order = x.stacking();
    return pos(frame) > pos(otherFrame);
  }));
  // The frame now comes from the cache filled by the first call.
  ASSERT_TRUE(hints.restackAbove(overlay, tracked));
  order = x.stacking();
  EXPECT_EQ(pos(overlay), pos(frame) + 1);
  EXPECT_GT(pos(overlay), pos(otherFrame));

  // A window that is gone: no frame, no restack, no error on the caller's connection.
  xcb_destroy_window(x.c, other);
  xcb_flush(x.c);
  EXPECT_TRUE(eventually([&] { return hints.frameOf(other) == 0; }));
  EXPECT_FALSE(hints.restackAbove(overlay, other));
  EXPECT_FALSE(hints.restackAbove(overlay, 0x7ffffff));
  // A reply to any request proves that the server has handled those before it, so an error they
  // caused would have arrived by the next check.
  free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
  EXPECT_EQ(xcb_connection_has_error(x.c), 0);
}

TEST(WindowHints, ClickThroughLetsAClickReachTheWindowBelow) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  XClient x(session.display());
  WindowHints hints(x.c);

  uint32_t below = x.window(0, 0, 400, 300, true, XCB_EVENT_MASK_BUTTON_PRESS);
  // Same area as the window below and mapped after it, so without the empty input shape this one
  // would take the click.
  uint32_t overlay = x.window(0, 0, 400, 300, true, XCB_EVENT_MASK_BUTTON_PRESS);
  x.map(below);
  x.map(overlay);
  hints.setClickThrough(overlay, true);
  // The round trip makes sure the shape is in place before xdotool, which has a connection of its
  // own, sends the click.
  free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));

  int status = -1;
  tovrin::test::runOnDisplay(session.display(), "xdotool", {"mousemove", "200", "5", "click", "1"}, &status);
  ASSERT_EQ(status, 0);
  uint32_t pressedIn = 0;
  // The result is not needed here: if no press arrives, pressedIn stays 0 and the comparison below
  // fails.
  eventually([&] {
    // Takes whatever events are waiting and frees each one. The mask 0x7f strips the bit that
    // marks events sent by another client.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(x.c)) {
      if ((ev->response_type & 0x7f) == XCB_BUTTON_PRESS)
        pressedIn = reinterpret_cast<xcb_button_press_event_t*>(ev)->event;
      std::free(ev);
    }
    return pressedIn != 0;
  });
  EXPECT_EQ(pressedIn, below);
}

TEST(WindowHints, BoundingShapeAndCompositorPresence) {
  {
    XSession session;
    ASSERT_TRUE(session.ok()) << session.error();
    XClient x(session.display());
    WindowHints hints(x.c);
    EXPECT_FALSE(hints.compositorRunning());

    uint32_t w = x.window(0, 0, 200, 100, true);
    x.map(w);
    // The third rectangle has width 0 and must be dropped, so only two come back.
    hints.setBoundingShape(w, {{0, 0, 200, 10}, {0, 90, 200, 10}, {0, 0, 0, 5}});
    auto* r = xcb_shape_get_rectangles_reply(
        x.c, xcb_shape_get_rectangles(x.c, w, XCB_SHAPE_SK_BOUNDING), nullptr);
    ASSERT_NE(r, nullptr);
    std::vector<std::array<int, 4>> got;
    auto* rects = xcb_shape_get_rectangles_rectangles(r);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(r); ++i)
      got.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    std::free(r);
    // Sorted because the order in which the server returns the rectangles is not what is being
    // tested.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::array<int, 4>>{{0, 0, 200, 10}, {0, 90, 200, 10}}));

    hints.clearBoundingShape(w);
    auto* q = xcb_shape_query_extents_reply(x.c, xcb_shape_query_extents(x.c, w), nullptr);
    ASSERT_NE(q, nullptr);
    // An unshaped window is more than one whose shape happens to cover it: the server must report
    // no bounding shape at all.
    EXPECT_FALSE(q->bounding_shaped);
    std::free(q);
  }
  // The block above has closed by now, so the first session's objects are gone before the one with
  // a compositor starts.
  XSession composited(XSessionOptions{.compositor = true});
  ASSERT_TRUE(composited.ok()) << composited.error();
  XClient x(composited.display());
  WindowHints hints(x.c);
  EXPECT_TRUE(hints.compositorRunning());
}

// The ids passed are nonzero on purpose, so it is ok_ and not the check for a zero window that
// stops the calls before they touch the null connection.
TEST(WindowHints, ABrokenOrMissingConnectionDoesNothing) {
  WindowHints none(nullptr);
  EXPECT_FALSE(none.ok());
  none.setLevel(1, StackLevel::floating);
  none.setBoundingShape(1, {{0, 0, 1, 1}});
  EXPECT_FALSE(none.restackAbove(1, 2));
  EXPECT_FALSE(none.compositorRunning());
  EXPECT_EQ(none.frameOf(1), 0u);
}
