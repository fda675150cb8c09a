// The stand-in editor as tests use it: what it logs of keys sent to it, its dialog, moving.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <xcb/xcb.h>

#include "desktop/bundle.h"
#include "desktop/workspace.h"
#include "desktop/x11WindowSystem.h"
#include "harness.h"
#include "standinEditor.h"
#include "xsession.h"

namespace tovrin::test {
namespace {

std::vector<nlohmann::json> readLog(const std::string& path) {
  std::vector<nlohmann::json> out;
  // parse() throws on malformed JSON here, so a broken log line fails the test instead of being
  // dropped.
  for (const std::string& line : editorLogLines(path)) out.push_back(nlohmann::json::parse(line));
  return out;
}

using tovrin::test::eventually;

// Sends a key press and release to `window` with SendEvent, as a program posting keys to
// another program's window does.
void sendKey(const std::string& display, xcb_window_t window, xcb_keysym_t keysym, uint16_t state) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  const xcb_setup_t* setup = xcb_get_setup(c);
  auto* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, uint8_t(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  xcb_keycode_t code = 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  // The table is flat, one row of keysyms per keycode. With a lowest keycode of 8 and 7 keysyms
  // per row, a match at index 210 is row 30, so keycode 38. The search ends at the first key that
  // has the keysym; without one, code stays 0.
  for (int k = 0; k <= setup->max_keycode - setup->min_keycode && !code; ++k)
    for (int j = 0; j < map->keysyms_per_keycode; ++j)
      if (syms[k * map->keysyms_per_keycode + j] == keysym) code = xcb_keycode_t(setup->min_keycode + k);
  free(map);
  xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
  for (uint8_t type : {uint8_t(XCB_KEY_PRESS), uint8_t(XCB_KEY_RELEASE)}) {
    xcb_key_press_event_t ev{};
    ev.response_type = type;
    ev.detail = code;
    ev.root = root;
    ev.event = window;
    ev.child = XCB_NONE;
    ev.state = state;
    ev.same_screen = 1;
    // The server sets the top bit of response_type on events sent this way, and the editor logs
    // that bit as "synthetic".
    xcb_send_event(c, 0, window, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&ev));
  }
  xcb_flush(c);
  // Asking for the focus is only a round trip: its reply shows that the server has handled the
  // events sent before it, so disconnecting cannot cut them off.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

std::string exe() { return editorBundlePath() + "/Contents/MacOS/" + kEditorExecutableName; }

TEST(StandinEditor, BundleNamesTheEditor) {
  std::string plist = readFile(editorBundlePath() + "/Contents/Info.plist");
  // A text search for the whole element: the value must match exactly, but the key above it is not
  // checked.
  EXPECT_NE(plist.find("<string>com.adobe.PremierePro.25</string>"), std::string::npos);
  EXPECT_NE(plist.find("<string>25.1</string>"), std::string::npos);
}

TEST(StandinEditor, LogsKeysWithTheirModifiersAndWhetherTheyWereSent) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  TempDir dir;
  EditorProcess editor;
  ASSERT_TRUE(editor.start(session.display(), exe(), {"--log", dir.file("keys.jsonl")}));
  unsigned long window = editor.waitReady();
  ASSERT_NE(window, 0u);
  // Sent to the window (SendEvent): synthetic, with Control held.
  sendKey(session.display(), xcb_window_t(window), 0x61, XCB_MOD_MASK_CONTROL);
  // One press and one release make two lines.
  ASSERT_TRUE(eventually([&] { return readLog(dir.file("keys.jsonl")).size() >= 2; }));
  auto log = readLog(dir.file("keys.jsonl"));
  bool sawA = false;
  for (const auto& e : log) {
    // Holds for every entry only because nothing has been typed through the server yet; real keys
    // come further down.
    EXPECT_TRUE(e.at("synthetic").get<bool>());
    EXPECT_EQ(e.at("window").get<unsigned long>(), window);
    if (e.at("keysymName") == "a" && e.at("type") == "press") {
      sawA = true;
      EXPECT_EQ(e.at("keysym").get<int>(), 0x61);
      // Tests the one bit, so other modifiers in the mask do not matter.
      EXPECT_TRUE(e.at("state").get<int>() & 4);  // ControlMask
      EXPECT_GT(e.at("keycode").get<int>(), 8);
    }
  }
  EXPECT_TRUE(sawA);
  // Typed through the server (XTest) into the focused window: not synthetic.
  runOnDisplay(session.display(), "xdotool", {"windowactivate", "--sync", std::to_string(window)});
  runOnDisplay(session.display(), "xdotool", {"key", "shift+z"});
  // Looks for a matching entry instead of counting lines, since the file still holds the synthetic
  // events and the Shift key logs events of its own.
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : readLog(dir.file("keys.jsonl")))
      if (e.at("keysymName") == "Z" && !e.at("synthetic").get<bool>() && (e.at("state").get<int>() & 1))
        return true;
    return false;
  }));
}

TEST(StandinEditor, OpensItsModalDialogOnRequestAndMoves) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  EditorProcess editor;
  ASSERT_TRUE(editor.start(session.display(), exe(), {"--size", "640x480", "--pos", "50,50"}));
  unsigned long window = editor.waitReady();
  ASSERT_NE(window, 0u);
  // Sent only after the ready line: the editor prints that from its event loop, by which time its
  // handlers are installed. Earlier, SIGUSR1 would end the process by default.
  kill(editor.pid(), SIGUSR1);
  std::string dialog = editor.waitLine("dialog ");
  ASSERT_FALSE(dialog.empty());
  std::string props;
  // The result is ignored on purpose: the checks after it repeat both conditions and print the
  // last xprop output if one fails.
  eventually([&] {  // the dialog was just mapped: asked again until it has both
    props = runOnDisplay(session.display(), "xprop", {"-id", dialog, "_NET_WM_NAME", "_NET_WM_STATE"});
    return props.find("\"Keyboard Shortcuts\"") != std::string::npos &&
           props.find("_NET_WM_STATE_MODAL") != std::string::npos;
  }, 5, 0.05);
  EXPECT_NE(props.find("\"Keyboard Shortcuts\""), std::string::npos) << props;
  EXPECT_NE(props.find("_NET_WM_STATE_MODAL"), std::string::npos) << props;

  // Without a width and height the editor only moves and keeps its 640x480 size.
  editor.send("move 300 200");
  // The frame's left edge goes to 300; the client sits inside its border.
  auto clientX = [&] { return clientGeometry(session.display(), std::to_string(window)).x; };
  ASSERT_TRUE(eventually([&] { int x = clientX(); return x >= 300 && x <= 305; })) << clientX();
}

TEST(StandinEditor, OpeningTheBundleAgainActivatesTheRunningCopy) {
  XSession session;
  ASSERT_TRUE(session.ok()) << session.error();
  setenv("DISPLAY", session.display().c_str(), 1);  // what opened programs inherit
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  TempDir dir;
  // The process id makes the identifier particular to this run, so the count of copies below
  // leaves out editors started by other tests.
  const std::string id = "com.adobe.PremierePro.25.open" + std::to_string(getpid());
  std::string bundle = copyEditorBundle(dir.path(), "Adobe Premiere Pro 2025", id);
  ASSERT_EQ(desktop::readBundle(bundle)->shortVersion, "25.1");
  desktop::X11WindowSystem windows(session.display());
  desktop::SystemWorkspace workspace(windows);

  desktop::OpenResult first = workspace.open(bundle, {"--size", "500x400"}, true);
  ASSERT_TRUE(first.ok) << first.error;
  // Finds the window by process and layer, giving 0 until it is listed, so the same lambda serves
  // for waiting and for reading the number.
  auto editorWindow = [&]() -> std::int64_t {
    for (const auto& w : windows.windows())
      if (w.pid == first.pid && w.layer == desktop::kNormalLayer) return *w.number;
    return 0;
  };
  ASSERT_TRUE(eventually([&] { return editorWindow() != 0; }));
  const std::int64_t window = editorWindow();

  // Another program takes the focus.
  EditorProcess other;
  ASSERT_TRUE(other.start(session.display(), exe(), {"--pos", "600,300"}));
  const auto otherWindow = std::int64_t(other.waitReady());
  // The focus must really have left the first editor; otherwise the later check for its return
  // could pass without open() activating anything.
  ASSERT_TRUE(eventually([&] { return windows.activeWindow() == otherWindow; }));

  desktop::OpenResult again = workspace.open(bundle, {}, true);
  EXPECT_TRUE(again.ok);
  EXPECT_TRUE(again.alreadyRunning);
  EXPECT_EQ(again.pid, first.pid);
  EXPECT_TRUE(eventually([&] { return windows.activeWindow() == window; }));
  int copies = 0;
  // Adds 1 for each program with this identifier. The second editor runs from the uncopied bundle
  // and is not counted.
  for (const auto& p : workspace.runningPrograms()) copies += p.bundleIdentifier == id;
  EXPECT_EQ(copies, 1);

  // The workspace started this copy, so no EditorProcess object stands for it and the test ends it
  // itself.
  EXPECT_TRUE(workspace.terminate(first.pid));
  EXPECT_TRUE(eventually([&] { return !workspace.isRunning(first.pid); }));
}

TEST(StandinEditor, WithoutADisplayItSaysSo) {
  // The editor tests the display before creating QApplication, which would abort the process
  // without one, so it can exit with its own status. Status 2 also stands for a bad option or log
  // file, hence the check of the message.
  ProcessResult r = runProcess(exe(), {}, {{"DISPLAY", ":9999"}}, 20);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot reach the display"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace tovrin::test
