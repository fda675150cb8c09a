// The built helper as its callers use it, on a private X server with openbox: the stand-in
// editor runs from a bundle of its own, requests arrive on the socket, and the editor's key log
// shows what it received.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>
#include <algorithm>
#include <cctype>
#include <set>

#include "harness.h"
#include "inputTestSupport.h"
#include "json/json.h"
#include "desktop/keyboardLayout.h"
#include "standinEditor.h"
#include "windowSearch.h"
#include "xkbGroup.h"
#include "xsession.h"

namespace tovrin::input {
namespace {

namespace fs = std::filesystem;
using tovrin::test::XSession;

constexpr std::uint32_t kChar = 0x80000000u;

std::string realHelperPath() { return fs::canonical(test::helperPath()).string(); }

// The consent store allowing this helper alone: what a grant writes and what Allow records.
std::string helperAloneConsent() { return "{\"allowed\":[\"" + realHelperPath() + "\"]}"; }

void grantConsent(const test::ShortHome& home) {
  fs::create_directories(fs::path(home.consentStore()).parent_path());
  tovrin::test::writeFile(home.consentStore(), helperAloneConsent());
}

// The status file's "trusted" entry.
json::Value statusTrusted(const test::ShortHome& home) {
  return json::parse(tovrin::test::readFile(home.status()))["trusted"];
}

// Waits until the status file says trusted (a file caught half written reads as not yet).
bool becomesTrusted(const test::ShortHome& home) {
  return tovrin::test::eventually([&] {
    try {
      return statusTrusted(home) == true;
    } catch (...) {
      return false;
    }
  }, 5);
}

std::vector<json::Value> keyLog(const std::string& path) {
  std::vector<json::Value> out;
  for (const std::string& line : tovrin::test::editorLogLines(path)) out.push_back(json::parse(line));
  return out;
}

// One X session with the helper and a stand-in Premiere in a bundle of its own.
struct Desktop {
  XSession x;
  test::ShortHome home;
  std::string premiere;   // the bundle path
  std::string log;
  tovrin::test::EditorProcess editor;
  std::unique_ptr<test::HelperProcess> helper;

  explicit Desktop(const std::string& layout = "us", bool trusted = true) {
    if (!x.ok()) return;
    if (layout != "us") tovrin::test::runOnDisplay(x.display(), "setxkbmap", {"-layout", layout});
    fs::create_directories(home.path() + "/apps");
    premiere = tovrin::test::copyEditorBundle(home.path() + "/apps", "Adobe Premiere Pro 2025",
                                              "com.adobe.PremierePro.e2e" + std::to_string(::getpid()));
    log = home.path() + "/keys.log";
    if (trusted) grantConsent(home);
  }
  bool startEditor(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--log", log};
    args.insert(args.end(), extra.begin(), extra.end());
    return editor.start(x.display(), premiere + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName, args) &&
           editor.waitReady() != 0;
  }
  bool startHelper() {
    helper = std::make_unique<test::HelperProcess>(home.path(), x.display());
    const bool socket = helper->waitForSocket(home.socket());
    const bool status = socket && tovrin::test::eventually([&] { return fs::exists(home.status()); }, 10);
    if (!status)
      ADD_FAILURE() << "the helper did not start (" << (socket ? "no status file" : "no socket")
                    << (helper->running() ? ", still running" : ", ended") << "): " << helper->errorOutput();
    return status;
  }
  json::Value shortcut(std::uint32_t virtualKey, const std::vector<std::string>& modifiers = {}, std::string path = "") {
    json::Value request{{"appPath", path.empty() ? premiere : path}, {"virtualKey", virtualKey}, {"modifiers", modifiers}};
    auto reply = test::request(home.socket(), request.dump() + "\n");
    return reply.bytes.empty() ? json::Value() : json::parse(reply.bytes);
  }
  // Waits until the log holds `count` events and a moment more (nothing else may follow).
  std::vector<json::Value> events(size_t count) {
    tovrin::test::eventually([&] { return keyLog(log).size() >= count; }, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return keyLog(log);
  }
};

// "press Control_L 37 0" for one logged event.
std::string describe(const json::Value& e) {
  std::ostringstream s;
  s << e["type"].get<std::string>() << " " << e["keysymName"].get<std::string>() << " " << e["keycode"] << " "
    << e["state"] << (e["synthetic"] == true ? "" : " (not synthetic)");
  return s.str();
}

std::vector<std::string> describeAll(const std::vector<json::Value>& events, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < events.size(); ++i) out.push_back(describe(events[i]));
  return out;
}

struct KeyCase {
  std::uint32_t virtualKey;
  std::vector<std::string> modifiers;
  std::vector<std::string> received;
};

void expectKeys(Desktop& d, const std::vector<KeyCase>& cases) {
  size_t seen = keyLog(d.log).size();
  for (const KeyCase& c : cases) {
    json::Value reply = d.shortcut(c.virtualKey, c.modifiers);
    EXPECT_EQ(reply["posted"], true) << reply.dump();
    EXPECT_EQ(reply["pid"], d.editor.pid());
    auto events = d.events(seen + c.received.size());
    EXPECT_EQ(describeAll(events, seen), c.received) << "virtualKey " << c.virtualKey;
    seen = events.size();
  }
}

TEST(HelperDesktop, ShortcutsReachTheEditorOnAUsLayout) {
  Desktop d;
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startEditor());
  // Another program in front: the editor is in the background and gets the keys all the same.
  tovrin::test::EditorProcess front;
  std::string other = tovrin::test::copyEditorBundle(d.home.path() + "/apps", "Other", "org.example.other");
  ASSERT_TRUE(front.start(d.x.display(), other + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName, {"--pos", "300,300"}));
  ASSERT_NE(front.waitReady(), 0u);
  front.send("raise");
  ASSERT_TRUE(d.startHelper());

  json::Value reply = d.shortcut(kChar + 'k', {"command", "shift"});
  EXPECT_EQ(reply, json::parse("{\"posted\":true,\"premiereFrontmost\":false,\"pid\":" + std::to_string(d.editor.pid()) + "}"));
  EXPECT_EQ(describeAll(d.events(6)),
            (std::vector<std::string>{"press Control_L 37 0", "press Shift_L 50 4", "press K 45 5", "release K 45 5",
                                      "release Shift_L 50 5", "release Control_L 37 4"}));
  expectKeys(d, {
      {kChar + 'a', {}, {"press a 38 0", "release a 38 0"}},
      {kChar + 'A', {}, {"press a 38 0", "release a 38 0"}},
      {kChar + '7', {"option"}, {"press Alt_L 64 0", "press 7 16 8", "release 7 16 8", "release Alt_L 64 8"}},
      {kChar + '!', {}, {"press Shift_L 50 0", "press exclam 10 1", "release exclam 10 1", "release Shift_L 50 1"}},
      {kChar + '!', {"shift"}, {"press Shift_L 50 0", "press exclam 10 1", "release exclam 10 1", "release Shift_L 50 1"}},
      {kChar + '/', {}, {"press slash 61 0", "release slash 61 0"}},
      {kChar + ',', {"control"}, {"press Super_L 133 0", "press comma 59 64", "release comma 59 64", "release Super_L 133 64"}},
      {4, {}, {"press Return 36 0", "release Return 36 0"}},
      {8, {}, {"press F2 68 0", "release F2 68 0"}},
      {1, {}, {"press space 65 0", "release space 65 0"}},
      {42, {"shift"}, {"press Shift_L 50 0", "press Left 113 1", "release Left 113 1", "release Shift_L 50 1"}},
      {35, {}, {"press Delete 119 0", "release Delete 119 0"}},
  });
}

// The presses of keys other than Shift in the editor's log, from the `from`-th on.
std::vector<json::Value> keyPresses(const std::string& log, size_t from = 0) {
  std::vector<json::Value> out;
  for (const json::Value& e : keyLog(log))
    if (e["type"] == "press" && e["keysymName"] != "Shift_L") out.push_back(e);
  return {out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())), out.end()};
}

// The helper follows the server's layout while it runs: it starts on us (as when it starts
// before the desktop sets the user's layout), then setxkbmap and group switches change the
// layout, and every character still arrives as the key that types it on the layout in force.
TEST(HelperDesktop, TheLayoutInForceDecidesTheKeys) {
  Desktop d;
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startEditor());
  ASSERT_TRUE(d.startHelper());
  const std::vector<std::uint32_t> characters = {'a', 'm', '.', 'z', 'y', 'q', 'w', '1', '/', ';'};
  struct Step {
    std::string layout;
    unsigned group;
  };
  std::string layoutNow = "us";
  for (const Step& step : {Step{"us", 0}, Step{"fr", 0}, Step{"de", 0}, Step{"us", 0}, Step{"us,fr", 1},
                           Step{"us,de", 1}, Step{"us,de", 0}}) {
    const std::string where = step.layout + " group " + std::to_string(step.group);
    if (step.layout != layoutNow) {
      int status = -1;
      tovrin::test::runOnDisplay(d.x.display(), "setxkbmap", {"-layout", step.layout}, &status);
      ASSERT_EQ(status, 0) << where;
      layoutNow = step.layout;
    }
    if (step.layout.find(',') != std::string::npos) {
      ASSERT_TRUE(tovrin::test::lockKeyboardGroup(d.x.display(), step.group)) << where;
    }
    const size_t from = keyPresses(d.log).size();
    for (std::uint32_t ch : characters) {
      json::Value reply = d.shortcut(kChar + ch);
      ASSERT_EQ(reply["posted"], true) << where << " '" << char(ch) << "' " << reply.dump();
    }
    ASSERT_TRUE(tovrin::test::eventually([&] { return keyPresses(d.log, from).size() >= characters.size(); }, 5)) << where;
    const std::vector<json::Value> received = keyPresses(d.log, from);
    ASSERT_EQ(received.size(), characters.size()) << where;
    for (size_t i = 0; i < characters.size(); ++i) {
      EXPECT_EQ(received[i]["text"], std::string(1, char(characters[i]))) << where << ": " << describe(received[i]);
      EXPECT_EQ((received[i]["state"].get<int>() >> 13) & 3, int(step.group)) << where << ": " << describe(received[i]);
    }
    if (step.layout == "de") {
      // A character only a dead key reaches is refused, and nothing is posted.
      json::Value reply = d.shortcut(kChar + 0xEA);
      EXPECT_EQ(reply["error"], "Premiere shortcut key could not be mapped to the current keyboard layout");
      EXPECT_EQ(reply["posted"], false);
      EXPECT_EQ(reply["pid"], d.editor.pid());
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(keyPresses(d.log).size(), 7 * characters.size());
}

// Every character the layout types with or without Shift, asked for as a character, reaches the
// editor as that character (a capital as its letter key), on the key xev shows for it: a key of
// the main (alphanumeric) block whenever one types it, never the keypad or an extra key then.
class HelperLayouts : public ::testing::TestWithParam<const char*> {};

// The alphanumeric block of a PC keyboard, by XKB key name.
bool mainBlock(const std::string& name) {
  if (name == "TLDE" || name == "BKSL" || name == "LSGT" || name == "SPCE") return true;
  return name.size() == 4 && name[0] == 'A' && std::string("EDCB").find(name[1]) != std::string::npos &&
         std::isdigit(static_cast<unsigned char>(name[2])) && std::isdigit(static_cast<unsigned char>(name[3]));
}

TEST_P(HelperLayouts, EveryCharacterReachesTheEditorAsItself) {
  Desktop d(GetParam());
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  xcb_connection_t* c = xcb_connect(d.x.display().c_str(), nullptr);
  std::unique_ptr<desktop::KeyboardLayout> layout = desktop::KeyboardLayout::fromServer(c);
  xcb_disconnect(c);
  ASSERT_TRUE(layout);
  ASSERT_TRUE(d.startEditor());
  ASSERT_TRUE(d.startHelper());

  // The characters, and those a key of the main block types.
  std::vector<QString> characters;
  std::set<QString> mainTyped;
  for (std::uint32_t kc = layout->minKeycode(); kc <= layout->maxKeycode(); ++kc) {
    for (bool shift : {false, true}) {
      const QString text = QString::fromStdString(layout->typed(kc, shift)).normalized(QString::NormalizationForm_C);
      if (text.toUcs4().size() != 1 || !text.at(0).isPrint()) continue;
      if (mainBlock(layout->keyName(kc))) mainTyped.insert(text);
      if (std::find(characters.begin(), characters.end(), text) == characters.end()) characters.push_back(text);
    }
  }
  ASSERT_GT(characters.size(), 80u);

  for (const QString& ch : characters) {
    json::Value reply = d.shortcut(kChar + ch.toUcs4().at(0));
    ASSERT_EQ(reply["posted"], true) << ch.toStdString() << " " << reply.dump();
  }
  // One press of a key other than Shift per character, in order.
  const std::uint32_t shiftKey = *layout->keycodeFor(0xffe1);
  auto presses = [&] {
    std::vector<json::Value> out;
    for (const json::Value& e : keyLog(d.log))
      if (e["type"] == "press" && e["keycode"] != shiftKey) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(tovrin::test::eventually([&] { return presses().size() >= characters.size(); }, 20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<json::Value> received = presses();
  ASSERT_EQ(received.size(), characters.size());
  for (size_t i = 0; i < characters.size(); ++i) {
    const QString& ch = characters[i];
    const QString got = QString::fromStdString(received[i]["text"].get<std::string>());
    const std::uint32_t keycode = received[i]["keycode"].get<std::uint32_t>();
    EXPECT_TRUE(got == ch || got.toUpper() == ch || got.toLower() == ch)
        << GetParam() << ": asked for \"" << ch.toStdString() << "\", got \"" << got.toStdString() << "\" ("
        << describe(received[i]) << ")";
    if (mainTyped.count(ch)) {
      EXPECT_TRUE(mainBlock(layout->keyName(keycode)))
          << GetParam() << ": \"" << ch.toStdString() << "\" came from " << layout->keyName(keycode) << " ("
          << describe(received[i]) << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(UsDeFr, HelperLayouts, ::testing::Values("us", "de", "fr"),
                         [](const auto& info) { return std::string(info.param); });

TEST(HelperDesktop, PremiereCountAndPathMessages) {
  Desktop d;
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startHelper());
  const std::string prefix = "Expected one Premiere process at " + d.premiere + "; found 0. Observed: ";
  // None running.
  json::Value reply = d.shortcut(4);
  EXPECT_EQ(reply["posted"], false);
  EXPECT_EQ(reply["premiereFrontmost"], false);
  EXPECT_FALSE(reply.contains("pid"));
  EXPECT_EQ(reply["error"].get<std::string>().rfind(prefix, 0), 0u) << reply.dump();
  json::Value glow = json::parse(test::request(d.home.socket(), json::Value{{"op", "showPremiereGlow"}, {"appPath", d.premiere}, {"seconds", 2}}.dump() + "\n").bytes);
  EXPECT_EQ(glow, (json::Value{{"shown", false}, {"error", "Expected one Premiere process at " + d.premiere}}));
  // Two from the same bundle.
  ASSERT_TRUE(d.startEditor());
  tovrin::test::EditorProcess second;
  ASSERT_TRUE(second.start(d.x.display(), d.premiere + "/Contents/MacOS/" + tovrin::test::kEditorExecutableName, {"--log", d.log}));
  ASSERT_NE(second.waitReady(), 0u);
  // The helper's program list finds programs that start within a second.
  std::string error;
  tovrin::test::eventually([&] {
    reply = d.shortcut(4, {}, d.premiere + "/");
    error = reply["error"];
    return error.find("; found 0.") == std::string::npos;
  }, 3, 0.1);
  EXPECT_EQ(error.rfind("Expected one Premiere process at " + d.premiere + "; found 2. Observed: ", 0), 0u) << error;
  pid_t a = std::min(d.editor.pid(), second.pid()), b = std::max(d.editor.pid(), second.pid());
  // Both observed (other tests' editors may appear between them: the list is in pid order).
  EXPECT_NE(error.find(d.premiere + " [pid " + std::to_string(a) + "]"), std::string::npos) << error;
  EXPECT_NE(error.find(d.premiere + " [pid " + std::to_string(b) + "]"), std::string::npos) << error;
  EXPECT_LT(error.find("[pid " + std::to_string(a) + "]"), error.find("[pid " + std::to_string(b) + "]")) << error;
  EXPECT_FALSE(reply.contains("pid"));
  second.stop();
  // The wrong path: count 0, the running one observed.
  std::string elsewhere = d.home.path() + "/apps/Adobe Premiere Pro 2024.app";
  reply = d.shortcut(4, {}, elsewhere);
  error = reply["error"];
  EXPECT_EQ(error.rfind("Expected one Premiere process at " + elsewhere + "; found 0. Observed: ", 0), 0u) << error;
  EXPECT_NE(error.find(d.premiere + " [pid " + std::to_string(d.editor.pid()) + "]"), std::string::npos) << error;
  EXPECT_TRUE(keyLog(d.log).empty());
}

TEST(HelperDesktop, BadInputNeverPostsAKey) {
  Desktop d;
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startEditor());
  ASSERT_TRUE(d.startHelper());
  const std::string app = json::Value(d.premiere).dump();
  const std::vector<std::string> bad = {
      "\n",
      "{\"appPath\":" + app + ",\"virtualKey\":-1,\"modifiers\":[]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4.5,\"modifiers\":[]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4294967296,\"modifiers\":[]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4,\"modifiers\":[\"Command\"]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4,\"modifiers\":[\"hyper\"]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4,\"modifiers\":[]}{\"appPath\":" + app + ",\"virtualKey\":4,\"modifiers\":[]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":4,\"modifiers\":[\"\xff\"]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":5,\"modifiers\":[]}\n",
      "{\"appPath\":" + app + ",\"virtualKey\":" + std::to_string(kChar + 0xD800) + ",\"modifiers\":[]}\n",
      std::string(16384, 'x'),
  };
  for (const std::string& line : bad) {
    auto reply = test::request(d.home.socket(), line);
    if (!reply.bytes.empty()) {
      EXPECT_EQ(json::parse(reply.bytes)["posted"], false) << line.substr(0, 80);
    }
  }
  // A silent client is dropped and the next one served; a client gone before its reply too.
  test::SocketClient silent(d.home.socket());
  {
    test::SocketClient gone(d.home.socket());
    gone.write("{\"appPath\":" + app + ",\"virtualKey\":1,\"modifiers\":[]}\n");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(keyLog(d.log).empty());
  json::Value reply = d.shortcut(4);
  EXPECT_EQ(reply["posted"], true);
  auto events = d.events(4);
  // Only what was asked for: the space of the client that left, then Return.
  EXPECT_EQ(describeAll(events), (std::vector<std::string>{"press space 65 0", "release space 65 0", "press Return 36 0",
                                                           "release Return 36 0"}));
  EXPECT_TRUE(d.helper->running());
}

const tovrin::test::WindowQuery kGlow{.name = "^Tovrin glow$", .onlyVisible = true};

TEST(HelperDesktop, GlowAppearsOverTheEditorAndGoesAtTheDeadline) {
  Desktop d;
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startEditor({"--pos", "120,90", "--size", "700x500"}));
  ASSERT_TRUE(d.startHelper());
  // The helper sets the deadline when it reads the request, before it draws and replies.
  auto sent = std::chrono::steady_clock::now();
  auto reply = test::request(d.home.socket(), json::Value{{"op", "showPremiereGlow"}, {"appPath", d.premiere}, {"seconds", 6}}.dump() + "\n");
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(); };
  EXPECT_EQ(reply.bytes, "{\"shown\":true}\n");
  const std::string id = tovrin::test::findWindow(d.x.display(), kGlow, std::chrono::milliseconds(5500));
  ASSERT_FALSE(id.empty());
  // On the editor's frame: over it (with a compositing manager), or around it by the same
  // ring on every side (without one, as here), at least the client's size inside.
  tovrin::test::WindowGeometry glow;
  tovrin::test::eventually([&] {  // read again while the glow, just mapped, takes its place
    glow = tovrin::test::clientGeometry(d.x.display(), id);
    const int ring = 120 - glow.x;
    return ring >= 0 && glow.y == 90 - ring && glow.width >= 700 + 2 * ring && glow.height >= 500 + 2 * ring;
  }, 5, 0.05);
  const int ring = 120 - glow.x;
  EXPECT_GE(ring, 0);
  EXPECT_EQ(glow.y, 90 - ring);
  EXPECT_GE(glow.width, 700 + 2 * ring);
  EXPECT_GE(glow.height, 500 + 2 * ring);
  tovrin::test::runOnDisplay(d.x.display(), "import", {"-window", "root", std::string(TOVRIN_BINARY_DIR) + "/input-helper-glow.png"});
  // Still there shortly before the deadline (when the machine let us look that early) ...
  if (since() < 5.5) {
    std::this_thread::sleep_until(sent + std::chrono::milliseconds(5500));
    const auto shown = tovrin::test::listWindows(d.x.display(), kGlow);
    if (since() < 6.0) {
      EXPECT_EQ(shown, std::vector<std::string>{id});
    }
  }
  // ... and gone after the deadline and the 0.3 s fade, not before the deadline.
  EXPECT_TRUE(tovrin::test::noWindow(d.x.display(), kGlow, std::chrono::seconds(4)));
  EXPECT_GE(since(), 6.0);
}

const tovrin::test::WindowQuery kDialog{.name = "^Tovrin accessibility$", .onlyVisible = true};

TEST(HelperDesktop, PermissionRequestDialogAllowTrusted) {
  Desktop d("us", false);
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startEditor());
  ASSERT_TRUE(d.startHelper());
  EXPECT_EQ(statusTrusted(d.home), false);
  EXPECT_EQ(d.shortcut(4)["error"], "Accessibility permission is required for Tovrin");
  // The installer's request: exactly these 30 bytes in one write, nothing to read.
  const std::string permission = "{\"op\":\"requestAccessibility\"}\n";
  ASSERT_EQ(permission.size(), 30u);
  auto reply = test::request(d.home.socket(), permission);
  EXPECT_TRUE(reply.closed);
  EXPECT_EQ(reply.bytes, "");
  const std::string window = tovrin::test::findWindow(d.x.display(), kDialog, std::chrono::seconds(10));
  ASSERT_FALSE(window.empty());
  // Asking again raises the same dialog, there is still one.
  test::request(d.home.socket(), permission);
  EXPECT_EQ(tovrin::test::listWindows(d.x.display(), kDialog), std::vector<std::string>{window});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  tovrin::test::runOnDisplay(d.x.display(), "import", {"-window", "root", std::string(TOVRIN_BINARY_DIR) + "/input-helper-permission.png"});
  EXPECT_EQ(statusTrusted(d.home), false);
  tovrin::test::runOnDisplay(d.x.display(), "xdotool", {"mousemove", "--window", window, "370", "120", "click", "1"});
  ASSERT_TRUE(becomesTrusted(d.home));
  EXPECT_EQ(json::parse(tovrin::test::readFile(d.home.consentStore())), json::parse(helperAloneConsent()));
  struct stat st;
  ASSERT_EQ(::stat(d.home.consentStore().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Trusted now: the shortcut goes through, and the probe says so too.
  EXPECT_EQ(d.shortcut(4)["posted"], true);
  // Asking a trusted helper shows no dialog (the shortcut after it is served once the request
  // was handled).
  test::request(d.home.socket(), permission);
  EXPECT_EQ(d.shortcut(4)["posted"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(tovrin::test::listWindows(d.x.display(), kDialog), std::vector<std::string>{});
  const std::string probe = d.home.support() + "/input-accessibility-probe-after";
  auto r = tovrin::test::runProcess(test::helperPath(), {"--accessibility-probe", probe},
                                    {{"HOME", d.home.path()}, {"DISPLAY", d.x.display()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(json::parse(tovrin::test::readFile(probe))["trusted"], true);
}

// The dialog by keyboard alone, with real key presses (xdotool through XTEST) on the helper's
// own window: the focus opens on Allow, Tab moves it and its ring to Don't Allow, Enter
// presses the focused button, Escape presses Don't Allow, and Return on a new opening Allow.
TEST(HelperDesktop, PermissionDialogByKeyboard) {
  Desktop d("us", false);
  ASSERT_TRUE(d.x.ok()) << d.x.error();
  ASSERT_TRUE(d.startHelper());
  const std::string permission = "{\"op\":\"requestAccessibility\"}\n";
  std::string window;
  auto open = [&] {
    test::request(d.home.socket(), permission);
    window = tovrin::test::findWindow(d.x.display(), kDialog, std::chrono::seconds(10));
    if (!window.empty()) tovrin::test::runOnDisplay(d.x.display(), "xdotool", {"windowactivate", "--sync", window});
    return !window.empty();
  };
  auto key = [&](const std::string& name) { tovrin::test::runOnDisplay(d.x.display(), "xdotool", {"key", name}); };
  auto closed = [&] { return tovrin::test::noWindow(d.x.display(), kDialog); };
  // The window as the server shows it, saved in the build folder.
  auto shot = [&](const std::string& name) {
    const std::string path = std::string(TOVRIN_BINARY_DIR) + "/" + name;
    tovrin::test::runOnDisplay(d.x.display(), "import", {"-window", window, path});
    return QImage(QString::fromStdString(path));
  };
  // The focus ring: the accent blue just outside the left edge of a button's face (the face is
  // 110 wide around the button's centre); without it the dialog's grey background.
  auto ringAt = [](const QImage& image, QPoint centre) {
    const QColor c = image.pixelColor(centre.x() - 55 - 2, centre.y());
    return c.blue() - c.red() > 60;
  };
  const QPoint allow{370, 120}, deny{250, 120};

  ASSERT_TRUE(open());
  QImage image;
  ASSERT_TRUE(tovrin::test::eventually([&] {
    image = shot("input-helper-permission-focus-allow.png");
    return !image.isNull() && ringAt(image, allow);
  }, 5)) << "no focus ring on Allow when the dialog opens";
  EXPECT_FALSE(ringAt(image, deny));
  key("Tab");
  ASSERT_TRUE(tovrin::test::eventually([&] {
    image = shot("input-helper-permission-focus-deny.png");
    return !image.isNull() && ringAt(image, deny);
  }, 5)) << "Tab did not move the focus ring to Don't Allow";
  EXPECT_FALSE(ringAt(image, allow));
  key("KP_Enter");
  ASSERT_TRUE(closed()) << "Enter on Don't Allow";
  EXPECT_FALSE(fs::exists(d.home.consentStore()));

  ASSERT_TRUE(open());
  key("Escape");
  ASSERT_TRUE(closed()) << "Escape";
  EXPECT_FALSE(fs::exists(d.home.consentStore()));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(statusTrusted(d.home), false);

  ASSERT_TRUE(open());
  key("Return");
  ASSERT_TRUE(closed()) << "Return";
  EXPECT_TRUE(becomesTrusted(d.home));
  EXPECT_EQ(json::parse(tovrin::test::readFile(d.home.consentStore())), json::parse(helperAloneConsent()));
}

}  // namespace
}  // namespace tovrin::input
