// The multi-camera setup on a scripted daemon, an in-memory desktop and the virtual clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MulticamSetup.h"
#include "harness.h"
#include "modelTestSupport.h"
#include "qtTestSupport.h"

using namespace tovrin;
using namespace tovrin::installer;
using namespace tovrin::installer::test;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Both names key the scripted daemon's replies and its call counts, so a changed spelling would
// leave a call without its reply.
const char* kShortcuts = "premiere.multicamShortcuts";
const char* kOpen = "premiere.openKeyboardShortcuts";

// Ties one MulticamSetup to a fake desktop and a scripted daemon that share one virtual clock, so
// polls and waits move on only through run(). Member order matters: the daemon and the setup are
// built from the members above them, and destruction in reverse ends the setup before the desktop
// it works on.
struct Rig {
  tovrin::test::TempDir dir;
  FakeDesktopSet desk;
  std::shared_ptr<FakeDaemon> daemon = std::make_shared<FakeDaemon>(desk.clock);
  std::unique_ptr<MulticamSetup> setup = makeMulticam(desk, daemon);
  std::string appPath;
  // The program entry and its windows carry the same pid, which makes the windows the editor's
  // own.
  static constexpr pid_t kPid = 4321;

  // A Premiere bundle on disk, and its program "running" on the fake desktop.
  explicit Rig(const std::string& identifier = "com.adobe.PremierePro.25") {
    // The identifier is written into Info.plist and into the running program's entry, so the disk
    // and the desktop agree. A test passes another identifier to get a bundle that is not
    // Premiere.
    appPath = (dir.path() / "Adobe Premiere Pro 2025.app").string();
    fs::create_directories(fs::path(appPath) / "Contents");
    std::ofstream(fs::path(appPath) / "Contents/Info.plist")
        << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>"
        << identifier << "</string><key>CFBundleExecutable</key><string>p</string></dict></plist>";
    desk.workspace.programs.push_back({kPid, appPath + "/Contents/MacOS/p", appPath, identifier});
    desk.windows.windowList = {desktop::fakeWindow(10, kPid, 0, {0, 0, 800, 600})};
  }
  json installJson(bool connected, std::optional<json> missing) const {
    return install("Adobe Premiere Pro 2025", appPath, connected, std::move(missing));
  }
  // The record goes through fromJson, so open() gets one parsed the way a daemon reply is, not one
  // built by hand.
  MulticamInstall installRecord(bool connected = true) const {
    return MulticamInstall::fromJson(installJson(connected, notReady()));
  }
  // Each element becomes the only installation of one reply, in the order the polls receive them.
  // The old replies are cleared first, so a second call replaces the script instead of adding to
  // it.
  void status(std::vector<json> installsPerPoll) {
    auto& r = daemon->replies[kShortcuts];
    r.clear();
    for (auto& i : installsPerPoll) r.push_back(FakeDaemon::Reply(json{{"installs", json::array({i})}}));
  }
  // The dialog goes to the head of the window list, in front of the main window and with the same
  // pid. The setup notices it at its next check, not at once.
  void dialogShows() { desk.windows.windowList.insert(desk.windows.windowList.begin(), desktop::fakeWindow(11, kPid, 8, {100, 100, 600, 400})); }
  void run(double s) { desk.clock.advance(s); }
};

}  // namespace

TEST(MulticamSetup, PendingHoldsTheInstallationsThatAreNotReady) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  json a = install("A", "/a.app", true, readyMissing());
  // An installation that does not say what is missing counts as not ready, so B is expected in the
  // list.
  json b = install("B", "/b.app", true, std::nullopt);
  // Two missing cameras are enough to be pending although enable is false, and being unconnected
  // does not keep C out.
  json c = install("C", "/c.app", false, json{{"enable", false}, {"cameras", {2, 3}}});
  c["modes"] = true;
  c["suggestedKey"] = 5;
  rig.daemon->replies[kShortcuts] = {FakeDaemon::Reply(json{{"installs", {a, b, c}}})};
  auto t = rig.setup->refresh();
  rig.run(1);
  ASSERT_EQ(rig.setup->pending().size(), 2u);
  EXPECT_EQ(rig.setup->pending()[0].name, "B");
  EXPECT_EQ(rig.setup->pending()[1].name, "C");
  EXPECT_EQ(rig.setup->pending()[1].missing->cameras, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(rig.setup->pending()[1].suggestedKey, 5);
  EXPECT_EQ(rig.setup->pending()[1].modes, true);

  // Any failure empties the list.
  json noChannel = b;
  noChannel.erase("channel");
  json stringKey = c;
  // The number 5 was accepted above; the same value as a string makes the reply fail, since types
  // are not converted.
  stringKey["suggestedKey"] = "5";
  for (const auto& reply : {FakeDaemon::Reply(json::object()), FakeDaemon::Reply(json{{"installs", {a, noChannel}}}),
                            FakeDaemon::Reply(json{{"installs", {stringKey}}}), FakeDaemon::Reply::failure("refused")}) {
    // The first reply puts B in the list, so the empty list after the second shows that the
    // failure cleared it, not that it was never filled.
    rig.daemon->replies[kShortcuts] = {FakeDaemon::Reply(json{{"installs", {b}}}), reply};
    rig.daemon->rewind();
    // The returned task is dropped here, and the refresh still runs to its end on the clock.
    rig.setup->refresh();
    rig.run(1);
    ASSERT_EQ(rig.setup->pending().size(), 1u);
    rig.setup->refresh();
    rig.run(1);
    EXPECT_TRUE(rig.setup->pending().empty()) << reply.result.dump();
    rig.daemon->replies.clear();
  }
}

TEST(MulticamSetup, OpenLaunchesTheEditorAndSeesItsShortcutDialog) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.status({rig.installJson(true, notReady())});
  rig.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", true}})};
  // Counts the signal as well as reading the value: one open() must announce the companion exactly
  // once.
  int companions = 0;
  QObject::connect(rig.setup.get(), &MulticamSetup::companionChanged, [&] { ++companions; });
  rig.setup->open(rig.installRecord());
  EXPECT_TRUE(rig.setup->companion());
  EXPECT_EQ(companions, 1);
  ASSERT_EQ(rig.desk.workspace.opened.size(), 1u);
  EXPECT_EQ(rig.desk.workspace.opened[0].bundlePath, rig.appPath);
  EXPECT_TRUE(rig.desk.workspace.opened[0].activate);
  ASSERT_TRUE(rig.setup->premiereWindow());
  EXPECT_EQ(rig.setup->premiereWindow()->bundleIdentifier(), "com.adobe.PremierePro.25");
  EXPECT_TRUE(rig.setup->premiereWindow()->running());
  // opened() is optional: this checks that there is no answer yet, while EXPECT_EQ(opened(),
  // false) elsewhere checks for an answer of false. The two must not be swapped.
  EXPECT_FALSE(rig.setup->opened());
  rig.run(0.05);  // the first poll answers: connected, so the dialog is asked for
  EXPECT_EQ(rig.daemon->count(kOpen), 1u);
  EXPECT_EQ(rig.daemon->calls.back().second, (DaemonParams{{"appPath", rig.appPath}}));
  // 0.05 s for the reply to the open call, then two waits of 0.3 s. The daemon's "opened" alone
  // does not count; the value stays empty until the dialog's window is seen.
  rig.run(0.05 + 0.3 * 2);
  EXPECT_FALSE(rig.setup->opened());
  rig.dialogShows();
  rig.run(0.3);
  EXPECT_EQ(rig.setup->opened(), true);
  EXPECT_TRUE(rig.setup->watching());  // the watch goes on until the shortcuts are complete
}

TEST(MulticamSetup, NeverConnectedGivesUpAfterNinetySecondsAndNeverAsks) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.status({rig.installJson(false, notReady())});
  rig.setup->open(rig.installRecord(false));
  // Polls are answered every 1.05 s from 0.05 s on, so the last answer before the mark comes at
  // 89.30 s and the next at 90.35 s. At 90.0 s there is therefore still no answer.
  rig.run(90.0);
  EXPECT_FALSE(rig.setup->opened());
  rig.run(1.1);  // the first poll after the 90 s mark
  EXPECT_EQ(rig.setup->opened(), false);
  // A daemon that connects after the setup gave up must not bring the dialog up late: the watch
  // goes on, but no open call follows.
  rig.status({rig.installJson(true, notReady())});
  rig.run(10);
  EXPECT_EQ(rig.daemon->count(kOpen), 0u);
  EXPECT_TRUE(rig.setup->watching());
  // Polls pause 1 s between the end of one and the start of the next.
  const auto& t = rig.daemon->callTimes;
  ASSERT_GE(t.size(), 3u);
  // 1 s of pause plus the 0.05 s the fake daemon takes to reply.
  EXPECT_NEAR(t[1] - t[0], 1.05, 1e-6);
}

TEST(MulticamSetup, ADialogThatNeverShowsIsAskedForThreeTimes) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.status({rig.installJson(true, notReady())});
  rig.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", true}})};
  rig.setup->open(rig.installRecord());
  rig.run(0.05);
  double firstCall = rig.desk.clock.now();
  // One round is 0.05 s for the call and ten waits of 0.3 s, 3.05 s in all. Three rounds end at
  // 9.15 s, inside the 9.5 s run here.
  rig.run(9.5);
  EXPECT_EQ(rig.daemon->count(kOpen), 3u);
  EXPECT_EQ(rig.setup->opened(), false);
  // Each call is followed by ten checks 0.3 s apart: three calls and thirty checks in all.
  EXPECT_NEAR(rig.desk.clock.now() - firstCall, 9.5, 1e-9);
  rig.run(20);
  EXPECT_EQ(rig.daemon->count(kOpen), 3u);

  // A daemon that answers false settles it at once: 0.05 s for the poll and 0.05 s for the call
  // fit in 0.2 s, and no second call is made.
  Rig refused;
  refused.status({refused.installJson(true, notReady())});
  refused.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", false}})};
  refused.setup->open(refused.installRecord());
  refused.run(0.2);
  EXPECT_EQ(refused.setup->opened(), false);
  EXPECT_EQ(refused.daemon->count(kOpen), 1u);
}

TEST(MulticamSetup, TheReadyRecordIsKeptAndTheWatchEnds) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  json ready = rig.installJson(true, readyMissing());
  // The key marks the daemon's record. The record given to open() lacks it, so finding 7 in
  // active() shows that the polled record took its place.
  ready["enableKey"] = 7;
  rig.status({rig.installJson(false, notReady()), ready});
  rig.setup->open(rig.installRecord(false));
  // The second poll starts at 1.05 s and brings the ready record at 1.10 s, well within the 3 s.
  rig.run(3);
  EXPECT_TRUE(rig.setup->isReady());
  EXPECT_EQ(rig.setup->active()->enableKey, 7);
  EXPECT_FALSE(rig.setup->watching());
  EXPECT_TRUE(rig.setup->premiereWindow()->running());  // the tracker keeps following
  const auto polls = rig.daemon->count(kShortcuts);
  rig.run(5);
  EXPECT_EQ(rig.daemon->count(kShortcuts), polls);
}

TEST(MulticamSetup, StopEndsARequestUnderWay) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig;
  rig.status({rig.installJson(true, notReady())});
  rig.daemon->replies[kOpen] = {FakeDaemon::Reply(json{{"opened", true}})};
  rig.setup->open(rig.installRecord());
  // The open call goes out at 0.05 s and is answered at 0.10 s, so 0.5 s falls inside a 0.3 s wait
  // and stop() has a sleeping request to end.
  rig.run(0.5);  // the request sleeps between its checks
  ASSERT_EQ(rig.daemon->count(kOpen), 1u);
  rig.setup->stop();
  // Counts calls of every method, so neither a poll nor a repeated open request can slip through
  // after stop().
  const auto calls = rig.daemon->calls.size();
  rig.run(30);
  EXPECT_EQ(rig.daemon->calls.size(), calls);
  EXPECT_FALSE(rig.setup->opened());  // the old request writes nothing
  EXPECT_FALSE(rig.setup->premiereWindow()->running());
  EXPECT_EQ(rig.setup->active()->appPath, rig.appPath);

  // Opening another installation resets `opened`, and the old watch never touches it.
  rig.setup->open(rig.installRecord());
  EXPECT_FALSE(rig.setup->opened());
  // The dialog is already there when the new request starts. Poll, call and one wait take 0.05 +
  // 0.05 + 0.3 s, which is the 0.4 s run below.
  rig.dialogShows();
  rig.run(0.4);
  EXPECT_EQ(rig.setup->opened(), true);

  // next() with nothing left: false, and the last installation stays active.
  rig.daemon->replies[kShortcuts] = {FakeDaemon::Reply(json{{"installs", json::array()}})};
  // next() asks the daemon again before it decides, so its task needs the clock to move before it
  // has a result.
  auto next = rig.setup->next();
  rig.run(1);
  ASSERT_TRUE(next.done());
  EXPECT_FALSE(next.result());
  EXPECT_EQ(rig.setup->active()->appPath, rig.appPath);
}

TEST(MulticamSetup, OnlyAPremiereBundleIsLaunched) {
  TOVRIN_OFFSCREEN_APP();
  Rig rig("org.example.NotPremiere");
  rig.status({rig.installJson(true, notReady())});
  rig.setup->open(rig.installRecord());
  // Nothing is launched for a bundle with a foreign identifier, yet the companion still shows.
  EXPECT_TRUE(rig.desk.workspace.opened.empty());
  EXPECT_TRUE(rig.setup->companion());
  MulticamInstall nowhere = rig.installRecord();
  // With no bundle on disk there is no identifier to read, so the tracker ends up with an empty
  // one and again nothing is launched.
  nowhere.appPath = "/nonexistent/Adobe Premiere Pro.app";
  rig.setup->open(nowhere);
  EXPECT_TRUE(rig.desk.workspace.opened.empty());
  EXPECT_EQ(rig.setup->premiereWindow()->bundleIdentifier(), "");
}

TEST(MulticamSetup, TitleIsLocalized) {
  TOVRIN_OFFSCREEN_APP();
  EXPECT_EQ(MulticamSetup::title(), "Set Up Multi-Cam");
}
