// The system side of the hand-off: finding Claude Desktop in application folders, and handing
// URLs to its program as arguments, exactly as given, with no shell in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ClaudeDesktop.h"
#include "HandoffWorkspace.h"
#include "fakeDesktop.h"
#include "harness.h"
#include "machineLock.h"

namespace tovrin::handoff {
namespace {

namespace fs = std::filesystem;

std::string plist(const std::string& id, const std::string& exe) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" + id + "</string>"
         "<key>CFBundleExecutable</key><string>" + exe + "</string></dict></plist>\n";
}

TEST(SystemHandoffWorkspace, FindsTheBundleAndRefusesOneWithoutItsProgram) {
  tovrin::test::TempDir tmp;
  const fs::path apps = tmp.path() / "Applications";
  fs::create_directories(apps / "Claude.app" / "Contents" / "MacOS");
  std::ofstream(apps / "Claude.app" / "Contents" / "Info.plist") << plist(ClaudeDesktop::bundleIdentifier, "Claude");
  desktop::FakeWorkspace programs;
  SystemHandoffWorkspace ws(programs, {apps.string()});
  auto app = ws.findApplication(ClaudeDesktop::bundleIdentifier);
  ASSERT_TRUE(app.has_value());
  EXPECT_FALSE(ws.findApplication("org.example.other").has_value());
  // No program in Contents/MacOS: the link cannot be handed over, nothing crashes.
  EXPECT_FALSE(ws.openURLs(*app, {ClaudeDesktop::pluginsURL().toString().toStdString()}));
  std::string why;
  EXPECT_FALSE(spawnDetached(app->executablePath(), {}, &why));
  EXPECT_NE(why.find("cannot run"), std::string::npos);
  // Revealing a file that does not exist does nothing.
  EXPECT_FALSE(ws.reveal(tmp.file("missing.zip")));
}

TEST(SystemHandoffWorkspace, URLsReachTheProgramExactlyAsGiven) {
  tovrin::test::MachineLock claudeDesktop(tovrin::test::kClaudeDesktopLock);
  tovrin::test::TempDir tmp;
  const fs::path apps = tmp.path() / "Applications";
  const fs::path bundle = apps / "Claude.app";
  fs::create_directories(apps);
  fs::copy(CHAT_STANDIN_BUNDLE, bundle, fs::copy_options::recursive);
  const std::string log = tmp.file("claude.log");
  std::ofstream(bundle / "Contents" / "Resources" / "standin.conf") << "log " << log << "\n";
  desktop::FakeWorkspace programs;
  SystemHandoffWorkspace ws(programs, {apps.string()});
  auto app = ws.findApplication(ClaudeDesktop::bundleIdentifier);
  ASSERT_TRUE(app.has_value());
  // Without a display the stand-in logs what it was given and ends.
  unsetenv("DISPLAY");
  const std::string odd = "claude://x/a b\"c'd;$(touch " + tmp.file("pwned") + ")`id`\n|e";
  ASSERT_TRUE(ws.openURLs(*app, {odd}));
  nlohmann::json url;
  tovrin::test::eventually([&] {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (!j.is_discarded() && j.value("event", "") == "url") url = j;
    }
    return !url.is_null();
  }, 10, 0.05);
  ASSERT_FALSE(url.is_null());
  EXPECT_EQ(url["url"], odd);
  EXPECT_FALSE(fs::exists(tmp.file("pwned")));
}

}  // namespace
}  // namespace tovrin::handoff
