// The window list read from a private X server with openbox, against windows this test makes
// through its own connection (so their pid is this process's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

#include "childProgram.h"
#include "desktop/x11WindowSystem.h"
#include "harness.h"
#include "xsession.h"

namespace tovrin::desktop {
namespace {

using test::XSession;

// A client of the test's own: makes windows with the EWMH hints a program would set.
class Client {
 public:
  explicit Client(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~Client() { xcb_disconnect(c_); }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
  }

  struct Spec {
    int x = 100, y = 100, w = 400, h = 300;
    std::vector<const char*> types;   // _NET_WM_WINDOW_TYPE_* atoms
    std::vector<const char*> states;  // _NET_WM_STATE_* atoms
    bool overrideRedirect = false;
    uint32_t netWmPid = 0;            // _NET_WM_PID to claim (0: none)
    std::string wmClass;              // "instance\0Class" when set
    xcb_window_t transientFor = XCB_NONE;
    std::vector<uint32_t> strutPartial;  // _NET_WM_STRUT_PARTIAL, 12 values
  };
  // A window at x,y of w x h, then changed by `edit`.
  template <class F>
  static Spec spec(int x, int y, int w, int h, F edit) {
    Spec s;
    s.x = x; s.y = y; s.w = w; s.h = h;
    edit(s);
    return s;
  }
  static Spec spec(int x, int y, int w, int h) { return spec(x, y, w, h, [](Spec&) {}); }

  xcb_window_t make(const Spec& s) {
    xcb_window_t w = xcb_generate_id(c_);
    uint32_t values[] = {screen_->white_pixel, s.overrideRedirect ? 1u : 0u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, int16_t(s.x), int16_t(s.y),
                      uint16_t(s.w), uint16_t(s.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // Place the window where asked (user-specified position and size).
    uint32_t hints[18] = {};
    hints[0] = 1 | 2;  // USPosition | USSize
    hints[1] = uint32_t(s.x); hints[2] = uint32_t(s.y); hints[3] = uint32_t(s.w); hints[4] = uint32_t(s.h);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    std::vector<xcb_atom_t> types, states;
    for (auto t : s.types) types.push_back(atom(t));
    for (auto t : s.states) states.push_back(atom(t));
    if (!types.empty())
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM,
                          32, uint32_t(types.size()), types.data());
    if (!states.empty())
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                          uint32_t(states.size()), states.data());
    if (s.netWmPid)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                          1, &s.netWmPid);
    if (!s.wmClass.empty())
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          uint32_t(s.wmClass.size()), s.wmClass.data());
    if (!s.strutPartial.empty())
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_STRUT_PARTIAL"),
                          XCB_ATOM_CARDINAL, 32, uint32_t(s.strutPartial.size()),
                          s.strutPartial.data());
    if (s.transientFor != XCB_NONE)
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                          XCB_ATOM_WINDOW, 32, 1, &s.transientFor);
    xcb_map_window(c_, w);
    xcb_flush(c_);
    return w;
  }
  void destroy(xcb_window_t w) { xcb_destroy_window(c_, w); xcb_flush(c_); }
  void raise(xcb_window_t w) {
    uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(c_);
  }
  void sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_window_t root() const { return screen_->root; }

 private:
  xcb_connection_t* c_;
  xcb_screen_t* screen_;
};

const WindowInfo* find(const std::vector<WindowInfo>& list, std::int64_t number) {
  for (const auto& w : list)
    if (w.number && *w.number == number) return &w;
  return nullptr;
}

// The window list once `pred` holds for it (the window manager works asynchronously), or the
// last one read.
template <class Pred>
std::vector<WindowInfo> waitFor(X11WindowSystem& ws, Pred pred, double timeout_s = 5) {
  std::vector<WindowInfo> list;
  tovrin::test::eventually([&] { return pred(list = ws.windows()); }, timeout_s, 0.02);
  return list;
}

TEST(X11WindowSystem, ListsManagedWindowsFrontToBackWithFramesPidsAndLayers) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  X11WindowSystem ws(session.display());
  ASSERT_TRUE(ws.connected());
  ASSERT_TRUE(ws.hasXRes());
  Client client(session.display());

  struct Row {
    const char* what;
    Client::Spec spec;
    std::optional<std::int64_t> layer;  // none: left out of the list
  };
  using S = Client::Spec;
  std::vector<Row> rows = {
      {"normal", Client::spec(50, 60, 300, 200, [](S& s) {
         s.netWmPid = 1;  // a claim the server's record overrules
         s.wmClass = std::string("ed\0Editor\0", 10);
       }), kNormalLayer},
      {"above", Client::spec(400, 60, 200, 150, [](S& s) { s.states = {"_NET_WM_STATE_ABOVE"}; }),
       kFloatingLayer},
      {"dock", Client::spec(0, 700, 1280, 40, [](S& s) { s.types = {"_NET_WM_WINDOW_TYPE_DOCK"}; }),
       kDockLayer},
      {"popup menu", Client::spec(700, 100, 120, 200, [](S& s) {
         s.types = {"_NET_WM_WINDOW_TYPE_POPUP_MENU"};
         s.overrideRedirect = true;
       }), kPopupLayer},
      {"override-redirect", Client::spec(900, 100, 50, 50, [](S& s) { s.overrideRedirect = true; }),
       kPopupLayer},
      {"desktop", Client::spec(0, 0, 1280, 800, [](S& s) { s.types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}; }),
       std::nullopt},
  };
  std::vector<xcb_window_t> ids;
  for (auto& r : rows) ids.push_back(client.make(r.spec));
  // A modal dialog of the normal window.
  xcb_window_t dialog = client.make(Client::spec(100, 100, 250, 150, [&](S& s) {
    s.types = {"_NET_WM_WINDOW_TYPE_DIALOG"};
    s.states = {"_NET_WM_STATE_MODAL"};
    s.transientFor = ids[0];
  }));

  auto list = waitFor(ws, [&](const auto& l) {
    return find(l, ids[0]) && find(l, ids[1]) && find(l, ids[2]) && find(l, ids[3]) &&
           find(l, ids[4]) && find(l, dialog);
  });
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].what);
    const WindowInfo* w = find(list, ids[i]);
    if (!rows[i].layer) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->layer, rows[i].layer);
    // The owner is this process, from the server's record: most windows set no _NET_WM_PID,
    // the normal one claims pid 1.
    EXPECT_EQ(w->pid, getpid());
    ASSERT_TRUE(w->frame);
    EXPECT_GE(w->frame->width, rows[i].spec.w);
    EXPECT_GE(w->frame->height, rows[i].spec.h);
  }
  const WindowInfo* d = find(list, dialog);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->layer, kModalPanelLayer);

  // Managed windows sit in a frame of the window manager: the frame holds the client area.
  const WindowInfo* normal = find(list, ids[0]);
  EXPECT_NE(normal->frameWindow, ids[0]);
  EXPECT_EQ(normal->ownerName, "ed");
  EXPECT_EQ(normal->ownerClass, "Editor");
  // Override-redirect windows are not managed: they are their own frame, at their own place.
  const WindowInfo* popup = find(list, ids[4]);
  EXPECT_EQ(popup->frameWindow, ids[4]);
  EXPECT_EQ(*popup->frame, (Rect{900, 100, 50, 50}));

  // Activating the normal window (as a pager does) makes it, or its modal dialog, active.
  auto index = [&](const std::vector<WindowInfo>& l, xcb_window_t w) {
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i].number && *l[i].number == w) return int(i);
    return -1;
  };
  // The active window is the one read with the list that met the wait: read again later, it may
  // be another that the window manager focused as it mapped the windows above.
  ws.activateWindow(ids[0]);
  std::optional<std::int64_t> active;
  list = waitFor(ws, [&](const auto& l) {
    active = ws.activeWindow();
    return index(l, ids[0]) >= 0 && index(l, dialog) >= 0 && active &&
           (*active == std::int64_t(ids[0]) || *active == std::int64_t(dialog));
  });
  ASSERT_TRUE(active);
  EXPECT_TRUE(*active == std::int64_t(ids[0]) || *active == std::int64_t(dialog)) << *active;
  // The dock stays in front of normal windows; popups are in front of everything managed.
  EXPECT_LT(index(list, ids[3]), index(list, ids[0]));
  EXPECT_LT(index(list, ids[4]), index(list, ids[0]));
}

// A dialog transient for another window of its own program is a modal panel even without the
// modal state, as Tk and some GTK dialogs are made; other transients and dialogs are not.
TEST(X11WindowSystem, ADialogTransientForItsOwnProgramIsAModalPanel) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  X11WindowSystem ws(session.display());
  ASSERT_TRUE(ws.hasXRes());
  Client client(session.display());
  Client sameProgram(session.display());  // a second connection of this process
  using S = Client::Spec;
  const xcb_window_t main = client.make(Client::spec(40, 40, 700, 500));
  auto dialog = [&](xcb_window_t parent) {
    return [parent](S& s) {
      s.types = {"_NET_WM_WINDOW_TYPE_DIALOG"};
      s.transientFor = parent;
    };
  };
  struct Row {
    const char* what;
    xcb_window_t window;
    std::int64_t layer;
  };
  std::vector<Row> rows = {
      {"dialog transient for its program's window", client.make(Client::spec(100, 100, 300, 200, dialog(main))),
       kModalPanelLayer},
      {"the same from another connection of its program",
       sameProgram.make(Client::spec(120, 120, 300, 200, dialog(main))), kModalPanelLayer},
      {"dialog transient for the root", client.make(Client::spec(140, 140, 300, 200, dialog(client.root()))),
       kNormalLayer},
      {"dialog transient for nothing", client.make(Client::spec(160, 160, 300, 200, [](S& s) {
         s.types = {"_NET_WM_WINDOW_TYPE_DIALOG"};
       })), kNormalLayer},
      {"utility window transient for its program's window", client.make(Client::spec(180, 180, 300, 200, [&](S& s) {
         s.types = {"_NET_WM_WINDOW_TYPE_UTILITY"};
         s.transientFor = main;
       })), kNormalLayer},
      {"dialog kept above, transient for its program's window",
       client.make(Client::spec(200, 200, 300, 200, [&](S& s) {
         dialog(main)(s);
         s.states = {"_NET_WM_STATE_ABOVE"};
       })), kModalPanelLayer},
  };

  // A real Tk program: its main window and its "Keyboard Shortcuts" dialog, transient for the
  // main window, of type dialog, holding the input grab, without the modal state.
  test::TempDir dir;
  const std::string script = dir.file("tkeditor");
  std::ofstream(script) << "wm title . {Untitled - Editor}\n"
                           "wm geometry . 600x400+500+300\n"
                           "toplevel .d -class ShortcutsDialog\n"
                           "wm title .d {Keyboard Shortcuts}\n"
                           "wm transient .d .\n"
                           "wm attributes .d -type dialog\n"
                           "wm geometry .d 300x200+550+350\n"
                           "pack [label .d.l -text {Keyboard Shortcuts}]\n"
                           "update\n"
                           "grab .d\n"
                           "puts ready\n"
                           "flush stdout\n";
  test::Program tk;
  ASSERT_TRUE(tk.start("wish", {script}, {{"DISPLAY", session.display()}})) << "wish (Debian: tk) is needed";
  ASSERT_TRUE(tk.waitLine("ready")) << tk.errorOutput();
  auto byClass = [](const std::vector<WindowInfo>& l, const std::string& cls) -> const WindowInfo* {
    for (const auto& w : l)
      if (w.ownerClass == cls) return &w;
    return nullptr;
  };
  auto list = waitFor(ws, [&](const auto& l) {
    return byClass(l, "Tkeditor") && byClass(l, "ShortcutsDialog");
  });
  const WindowInfo* tkMain = byClass(list, "Tkeditor");
  const WindowInfo* tkDialog = byClass(list, "ShortcutsDialog");
  ASSERT_TRUE(tkMain && tkDialog);
  EXPECT_EQ(tkMain->layer, kNormalLayer);
  EXPECT_EQ(tkDialog->layer, kModalPanelLayer);
  EXPECT_EQ(tkDialog->pid, tk.pid());
  // This test's dialog transient for the Tk program's window: not of its program.
  rows.push_back({"dialog transient for another program's window",
                  client.make(Client::spec(220, 220, 300, 200, dialog(xcb_window_t(*tkMain->number)))),
                  kNormalLayer});

  list = waitFor(ws, [&](const auto& l) {
    for (const auto& r : rows)
      if (!find(l, r.window)) return false;
    return find(l, main) != nullptr;
  });
  EXPECT_EQ(find(list, main)->layer, kNormalLayer);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const WindowInfo* w = find(list, r.window);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->layer, r.layer);
  }
}

TEST(X11WindowSystem, FrameIsTheWindowManagerFrameInRootCoordinates) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  X11WindowSystem ws(session.display());
  Client client(session.display());
  xcb_window_t w = client.make(Client::spec(200, 150, 500, 400));
  // xwininfo, an independent reader, gives the client's absolute position; the frame holds
  // it, with the title bar above it. Both are read again while the window manager places the
  // window just mapped.
  test::WindowGeometry area;
  auto list = waitFor(ws, [&](const auto& l) {
    const WindowInfo* now = find(l, w);
    if (!now || now->frameWindow == w || !now->frame) return false;
    area = test::clientGeometry(session.display(), std::to_string(w));
    const Rect& f = *now->frame;
    return f.x <= area.x && f.y < area.y && f.right() >= area.x + 500 && f.bottom() >= area.y + 400;
  });
  const WindowInfo* info = find(list, w);
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(info->frame);
  const int absX = area.x, absY = area.y;
  ASSERT_GE(absX, 0);
  const Rect& f = *info->frame;
  EXPECT_LE(f.x, absX);
  EXPECT_LT(f.y, absY);  // the title bar
  EXPECT_GE(f.right(), absX + 500);
  EXPECT_GE(f.bottom(), absY + 400);
}

TEST(X11WindowSystem, GoneWindowsAndBrokenConnectionsGiveNoWindows) {
  auto session = std::make_unique<XSession>();
  ASSERT_TRUE(session->ok()) << session->error();
  X11WindowSystem ws(session->display());
  {
    Client client(session->display());
    xcb_window_t w = client.make(Client::spec(100, 100, 400, 300));
    waitFor(ws, [&](const auto& l) { return find(l, w) != nullptr; });
    // Destroyed while we read, many times over: never an entry with missing pieces, no crash.
    for (int i = 0; i < 20; ++i) {
      xcb_window_t v = client.make(Client::spec(10 * i, 10, 120, 120));
      client.destroy(v);
      for (const auto& e : ws.windows()) {
        EXPECT_TRUE(e.number && e.frame && e.layer);
      }
    }
    client.destroy(w);
    auto list = waitFor(ws, [&](const auto& l) { return find(l, w) == nullptr; });
    EXPECT_EQ(find(list, w), nullptr);
  }
  EXPECT_FALSE(ws.screens().empty());
  session.reset();  // the server goes away
  EXPECT_TRUE(ws.windows().empty());
  EXPECT_TRUE(ws.screens().empty());
  EXPECT_TRUE(ws.windowsAndScreens().windows.empty());
  EXPECT_TRUE(ws.windowsAndScreens().screens.empty());
  EXPECT_FALSE(ws.activateWindow(1234));
  EXPECT_FALSE(ws.connected());

  X11WindowSystem nowhere(":9999");
  EXPECT_FALSE(nowhere.connected());
  EXPECT_TRUE(nowhere.windows().empty());
}

TEST(X11WindowSystem, ScreenIsTheRootWithItsWorkArea) {
  XSession session(test::XSessionOptions{.width = 1024, .height = 768});
  ASSERT_TRUE(session.ok()) << session.error();
  X11WindowSystem ws(session.display());
  Client client(session.display());
  // A dock along the bottom reserves 40 px, which the visible area leaves out.
  client.make(Client::spec(0, 728, 1024, 40, [](Client::Spec& s) {
    s.types = {"_NET_WM_WINDOW_TYPE_DOCK"};
    s.strutPartial = {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1023};
  }));
  for (int i = 0; i < 250 && ws.screens().at(0).visibleFrame.height == 768; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto screens = ws.screens();
  ASSERT_EQ(screens.size(), 1u);
  EXPECT_EQ(screens[0].frame, (Rect{0, 0, 1024, 768}));
  EXPECT_FALSE(screens[0].id.empty());
  EXPECT_EQ(screens[0].visibleFrame, (Rect{0, 0, 1024, 728}));
  // Read together with the windows: the same answers.
  const auto both = ws.windowsAndScreens();
  ASSERT_EQ(both.screens.size(), 1u);
  EXPECT_EQ(both.screens[0].id, screens[0].id);
  EXPECT_EQ(both.screens[0].frame, screens[0].frame);
  EXPECT_EQ(both.screens[0].visibleFrame, screens[0].visibleFrame);
  const auto alone = ws.windows();
  ASSERT_EQ(both.windows.size(), alone.size());
  for (size_t i = 0; i < alone.size(); ++i) {
    EXPECT_EQ(both.windows[i].number, alone[i].number);
    EXPECT_EQ(both.windows[i].frame, alone[i].frame);
  }
}

}  // namespace
}  // namespace tovrin::desktop
