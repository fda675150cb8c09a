// A shortcut request's checks in order, its messages and what reaches the key sink.
#include <gtest/gtest.h>

#include "InputCommand.h"

namespace tovrin::input {
namespace {

// Added to a character code to ask for a key by character, as in kChar + 'k'. Small values without
// this bit, such as 4, are key numbers.
constexpr std::uint32_t kChar = 0x80000000u;
const std::string kApp = "/Applications/Adobe Premiere Pro 2025.app";

// Stands in for the display connection: the tests set its fields to choose the answers and read
// back what would have been posted.
class RecordingSink final : public KeySink {
 public:
  bool connected = true;
  std::map<pid_t, std::uint32_t> windows;
  pid_t active = 0;
  // One entry per send call, in order, so an empty list proves that nothing was posted.
  std::vector<std::pair<std::uint32_t, std::vector<desktop::KeyStroke>>> sent;
  bool ready() override { return connected; }
  std::optional<std::uint32_t> targetWindow(pid_t pid) override {
    auto it = windows.find(pid);
    return it == windows.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  // Delivery itself succeeds here; tests provoke a keyboard failure through connected or windows
  // instead.
  bool send(std::uint32_t window, const std::vector<desktop::KeyStroke>& strokes) override {
    sent.push_back({window, strokes});
    return true;
  }
  pid_t activePid() override { return active; }
};

struct Fixture {
  bool trusted = true;
  std::vector<desktop::RunningProgram> programs;
  std::shared_ptr<const desktop::KeyboardLayout> layout{desktop::KeyboardLayout::fromNames("us")};
  // Must stay declared after layout, because members are initialized in declaration order and this
  // one reads *layout.
  PremiereShortcutKey::CharacterKeys keys = PremiereShortcutKey::resolveCharacterKeys(*layout);
  RecordingSink sink;
  // The callbacks read the fixture's fields at call time, so a test may change them between sends.
  // They hold this and the address of sink, so a copied Fixture would still act on the original;
  // build a new one instead.
  InputCommandEnvironment env{
      [this] { return trusted; },
      [this] { return programs; },
      [this] { return std::make_shared<KeyboardMap>(KeyboardMap{layout, keys}); },
      &sink};

  InputResult send(std::uint32_t key, std::vector<std::string> modifiers = {}, std::string path = kApp) {
    return InputCommand::send(InputRequest{std::move(path), key, std::move(modifiers)}, env);
  }
};

desktop::RunningProgram premiere(pid_t pid, std::string bundle = kApp, std::string id = "com.adobe.PremierePro.25") {
  // Braced initializers run left to right, so the executable path is built from bundle before
  // bundle is moved away.
  return {pid, bundle + "/Contents/MacOS/Adobe Premiere Pro 2025", std::move(bundle), std::move(id)};
}

TEST(InputCommand, PostsToTheOnePremiereAndReportsItsPid) {
  Fixture f;
  f.programs = {{10, "/usr/bin/x", "", ""}, premiere(500)};
  f.sink.windows[500] = 0x400001;
  InputResult r = f.send(kChar + 'k', {"command", "shift"});
  EXPECT_TRUE(r.posted);
  // The active pid is still 0 here: Premiere need not be in front to receive the shortcut.
  EXPECT_FALSE(r.premiereFrontmost);
  EXPECT_EQ(r.pid, 500);
  EXPECT_FALSE(r.error);
  ASSERT_EQ(f.sink.sent.size(), 1u);
  EXPECT_EQ(f.sink.sent[0].first, 0x400001u);
  // Two modifiers and one key, each pressed and released, come to 6 strokes.
  EXPECT_EQ(f.sink.sent[0].second.size(), 6u);
  // Active Premiere: frontmost true. The path is standardized before comparing.
  f.sink.active = 500;
  // Folding "." and "x/.." and dropping the last slash gives kApp.
  r = f.send(4, {}, "/Applications/./x/../Adobe Premiere Pro 2025.app/");
  EXPECT_TRUE(r.posted);
  EXPECT_TRUE(r.premiereFrontmost);
}

TEST(InputCommand, FailuresInCheckOrderPostNothing) {
  Fixture f;
  f.programs = {premiere(500)};
  f.sink.windows[500] = 1;
  f.sink.active = 500;
  struct Row {
    std::function<void(Fixture&)> setUp;
    std::uint32_t key;
    std::vector<std::string> modifiers;
    std::string error;
    bool hasPid;
  };
  // Some rows carry several faults to pin the order. The second has no program and also key 0,
  // which the third row shows to be unmapped, yet the count message wins. 0xEA is a letter the us
  // layout lacks, and 0xD800 is a surrogate, not a character.
  const std::vector<Row> rows = {
      {[](Fixture& x) { x.trusted = false; }, kChar + 'k', {"Command"}, kPermissionRequired, false},
      {[](Fixture& x) { x.programs.clear(); }, 0, {"Command"}, "Expected one Premiere process at " + kApp + "; found 0. Observed: ", false},
      {[](Fixture&) {}, 0, {"Command"}, kKeyNotMapped, true},
      {[](Fixture&) {}, kChar + 0xEA, {}, kKeyNotMapped, true},
      {[](Fixture&) {}, kChar + 0xD800, {}, kKeyNotMapped, true},
      {[](Fixture& x) { x.sink.connected = false; }, 4, {"Command"}, kKeyboardEventFailed, true},
      {[](Fixture& x) { x.sink.windows.clear(); }, 4, {"Command"}, kKeyboardEventFailed, true},
      {[](Fixture&) {}, 4, {"command", "Command"}, kUnsupportedModifier, true},
      {[](Fixture&) {}, 4, {"fn"}, kUnsupportedModifier, true},
  };
  for (const Row& row : rows) {
    // A new fixture for each row keeps one row's setUp from leaking into the next.
    Fixture x;
    x.programs = f.programs;
    x.sink.windows = f.sink.windows;
    x.sink.active = 500;
    row.setUp(x);
    InputResult r = x.send(row.key, row.modifiers);
    EXPECT_FALSE(r.posted) << row.error;
    EXPECT_EQ(r.error, row.error);
    EXPECT_EQ(r.pid.has_value(), row.hasPid) << row.error;
    // Process 500 is active throughout, so frontmost is true exactly when the checks got as far as
    // finding the one process.
    EXPECT_EQ(r.premiereFrontmost, row.hasPid) << row.error;
    EXPECT_TRUE(x.sink.sent.empty()) << row.error;
  }
}

TEST(InputCommand, CountMessageListsWhatWasObserved) {
  Fixture f;
  // Both processes have a window, so only the count can stop the request.
  f.sink.windows = {{500, 1}, {501, 2}};
  // Two from one bundle: count 2, both observed, no pid.
  f.programs = {premiere(500), premiere(501), {600, "/usr/bin/vim", "", ""}};
  InputResult r = f.send(4, {}, kApp + "/");
  EXPECT_FALSE(r.posted);
  EXPECT_FALSE(r.pid);
  // The request ended in a slash, but the message shows the standardized path.
  EXPECT_EQ(*r.error, "Expected one Premiere process at " + kApp + "; found 2. Observed: " + kApp + " [pid 500], " + kApp +
                          " [pid 501]");
  // One at another path: count 0 but observed; a bundle with "premiere" in another case too;
  // an identifier that does not start with com.adobe.PremierePro never counts.
  f.programs = {premiere(500, "/opt/Other Premiere.app"), premiere(700, kApp, "org.example.PREMIERE-clone")};
  // Neither entry passes both tests: 500 has a fitting identifier at the wrong path, 700 the right
  // path with a foreign identifier. Being listed as observed is looser than being counted.
  r = f.send(4);
  EXPECT_EQ(*r.error, "Expected one Premiere process at " + kApp + "; found 0. Observed: /opt/Other Premiere.app [pid 500], " +
                          kApp + " [pid 700]");
  // A path through a symbolic link is not resolved, so it never matches.
  f.programs = {premiere(500)};
  // The link need not exist for this test, since paths are compared as text.
  r = f.send(4, {}, "/tmp/link-to-apps/Adobe Premiere Pro 2025.app");
  EXPECT_EQ(*r.error, "Expected one Premiere process at /tmp/link-to-apps/Adobe Premiere Pro 2025.app; found 0. Observed: " +
                          kApp + " [pid 500]");
}

}  // namespace
}  // namespace tovrin::input
