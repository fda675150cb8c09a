// Agent hosts and the compatibility table on folders laid out under a temporary root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "AgentHost.h"
#include "CompatibilityCheck.h"
#include "RootedFileSystem.h"
#include "harness.h"
#include "releaseFolder.h"

using namespace tovrin::installer;
namespace fs = std::filesystem;
using Level = CompatibilityCheck::Level;

namespace {

// Leaves an empty file at the path. The parent folders come first because a stream does not create
// them; a file already there is truncated.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "";
}

// An application bundle with an optional CFBundleShortVersionString.
void app(const fs::path& bundle, std::optional<std::string> version) {
  fs::create_directories(bundle / "Contents");
  std::ofstream out(bundle / "Contents" / "Info.plist");
  // Every bundle gets the same identifier, so the cases below differ only in path and version: a
  // bundle that is passed over despite version 26.0 is passed over for its name.
  out << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>com.adobe.PremierePro</string>";
  // The version goes in unescaped, so callers write markup as entities. No value leaves the key
  // out, while an empty string writes the key with empty text; the Premiere table tries both.
  if (version) out << "<key>CFBundleShortVersionString</key><string>" << *version << "</string>";
  out << "</dict></plist>";
}

// One Mac laid out on disk: a release in /Applications, an empty home and, unless switched off,
// the plugin installer's agent. The members depend on their order: the folder exists before root
// is derived from it, and root before the file system that maps onto it.
struct Machine {
  tovrin::test::TempDir dir;
  fs::path root = dir.path() / "root";
  // This member shares its name with the namespace alias. Before :: only namespaces, types and
  // templates are looked up, so fs::path still means the namespace inside this struct.
  RootedFileSystem fs{root.string()};
  std::string home = "/home/u";
  InstallerBundle bundle;

  explicit Machine(tovrin::test::ReleaseOptions release = {}, bool pluginInstaller = true) {
    fs::create_directories(root / "Applications");
    fs::create_directories(root / "home/u");
    std::string path = tovrin::test::buildRelease(root / "Applications", release);
    // The checker is given paths as the machine sees them, without the temporary root, since the
    // file system adds the root itself. The real path that buildRelease returns would get the root
    // twice.
    const std::string inRoot = "/Applications/" + release.bundleName;
    if (release.resources) bundle.resourcesPath = inRoot + "/Contents/Resources";
    (void)path;
    if (pluginInstaller) {
      // The leading slash is dropped because joining a path with an absolute one discards the left
      // side, and the file would land on the real disk outside the root.
      fs::path agent = root / std::string(kPluginInstallerAgentPath).substr(1);
      touch(agent);
      fs::permissions(agent, fs::perms(0755));
    }
  }
  // The real place of a machine path: /home/u/.codex becomes root/home/u/.codex. The path must
  // start with a slash, as its first character is cut off unseen; an empty one throws.
  fs::path at(const std::string& p) const { return root / p.substr(1); }
  // Makes a new checker for each call, so a test can change the disk between two calls and compare
  // the results.
  std::vector<CompatibilityCheck> checks(int systemVersion = 14) {
    CompatibilityChecker checker({&fs, bundle, home, systemVersion});
    return checker.checks();
  }
};

// Keeps order and duplicates, which lets a test see that payload is reported twice.
std::vector<std::string> ids(const std::vector<CompatibilityCheck>& cs) {
  std::vector<std::string> out;
  for (const auto& c : cs) out.push_back(c.id.toStdString());
  return out;
}

}  // namespace

TEST(AgentHost, RawValuesAndOrder) {
  std::vector<std::string> raws;
  for (AgentHost h : allAgentHosts()) raws.push_back(rawValue(h));
  EXPECT_EQ(raws, (std::vector<std::string>{"codex", "claude", "claude-desktop", "cursor", "devin", "vscode"}));
  EXPECT_EQ(agentHostFromRaw("claude-desktop"), AgentHost::claudeDesktop);
  // Raw values match by exact case, and unknown or empty text gives no host.
  EXPECT_FALSE(agentHostFromRaw("Claude"));
  EXPECT_FALSE(agentHostFromRaw(""));
}

// Each marker is laid down alone and must give exactly its own host, so .claude must not bring in
// claude-desktop as well. The devin marker is made as a plain file although it looks like a
// folder: existence is what counts.
TEST(AgentHost, DetectedByAnyMarkerFileOrFolder) {
  struct Case {
    std::string marker;
    bool folder;
    std::optional<AgentHost> host;
  } cases[] = {
      {"/home/u/.codex", true, AgentHost::codex},
      {"/home/u/.claude.json", false, AgentHost::claude},  // the second marker alone
      {"/home/u/.claude", true, AgentHost::claude},
      {"/Applications/Claude.app", true, AgentHost::claudeDesktop},
      {"/home/u/.cursor", true, AgentHost::cursor},
      {"/Applications/Cursor.app", true, AgentHost::cursor},
      {"/home/u/.config/devin", false, AgentHost::devin},
      {"/home/u/Library/Application Support/Code", true, AgentHost::vscode},
      {"/Applications/Visual Studio Code.app", true, AgentHost::vscode},
      {"/home/u/.vscode", true, std::nullopt},  // not a marker
  };
  for (const auto& c : cases) {
    // A new machine for each case, or the markers of earlier cases would add their hosts to the
    // set.
    Machine m;
    if (c.folder) fs::create_directories(m.at(c.marker));
    else touch(m.at(c.marker));
    AgentHostSet found = detectedAgentHosts(m.fs, m.home);
    if (c.host) {
      EXPECT_EQ(found, AgentHostSet{*c.host}) << c.marker;
    } else {
      EXPECT_TRUE(found.empty()) << c.marker;
    }
  }
  // The release and the plugin installer are present here too, so neither counts as a marker.
  Machine none;
  EXPECT_TRUE(detectedAgentHosts(none.fs, none.home).empty());
}

TEST(CompatibilityChecks, VersionComparisonIsNumeric) {
  EXPECT_GT(compareVersions("25.0", "24.6.1"), 0);
  // When one version is the start of the other, the longer one is newer.
  EXPECT_LT(compareVersions("24.6", "24.6.1"), 0);
  EXPECT_EQ(compareVersions("25.0", "25.0"), 0);
  // As text 25.10 would sort before 25.9, because 1 comes before 9; as numbers 10 is above 9.
  EXPECT_GT(compareVersions("25.10", "25.9"), 0);
  EXPECT_EQ(compareVersions("25.01", "25.1"), 0);
  // Both numbers are too large for a 64-bit integer, so parts must compare correctly without
  // fitting in one.
  EXPECT_GT(compareVersions("100000000000000000000001", "99999999999999999999999"), 0);
  EXPECT_LT(compareVersions("25.0 beta", "25.0b"), 0);  // ' ' < 'b' as characters
}

TEST(CompatibilityChecks, AllPassOnACompleteMachine) {
  Machine m;
  app(m.at("/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app"), "25.1");
  auto cs = m.checks();
  // The later checks go by position, so the order is asserted first, and a wrong list stops the
  // test before it is indexed.
  ASSERT_EQ(ids(cs), (std::vector<std::string>{"macos", "payload", "upia", "premiere"}));
  for (const auto& c : cs) EXPECT_EQ(c.level, Level::passed) << c.id.toStdString();
  EXPECT_EQ(cs[0].detail, "This Mac is supported.");
  EXPECT_EQ(cs[1].detail, "The complete runtime is included.");
  EXPECT_EQ(cs[2].detail, "Adobe's official plugin installer is available.");
  EXPECT_EQ(cs[3].title, "Adobe Premiere Pro 25.0 or newer");
  EXPECT_EQ(cs[3].detail, "A supported Premiere Pro installation was found.");
  for (const auto& c : cs) EXPECT_TRUE(c.required);
}

TEST(CompatibilityChecks, PremiereTable) {
  // A failure message is this opening, then what was found, then the tail. Only the middle part
  // differs between cases.
  const std::string fail = "Tovrin requires Premiere Pro 25.0 or newer. ";
  const std::string tail = " Update Premiere Pro before installing Tovrin.";
  // Two cases are worth tracing. The entities decode once, so &amp;amp; shows as &amp; and not as
  // a bare ampersand, and the line breaks and spaces before it shrink to one space. The 5000 nines
  // are cut to 32 characters, the leading "1." and 30 nines, followed by an ellipsis.
  struct Case {
    std::string name;
    // Several bundles may be listed: one that qualifies is enough, even in the home's Applications
    // folder, and an old one beside it does no harm.
    std::vector<std::pair<std::string, std::optional<std::string>>> apps;  // path, version
    Level level;
    std::string detail;  // "" = not checked
  } cases[] = {
      {"below the minimum", {{"/Applications/Adobe Premiere Pro 2024.app", "24.6.1"}}, Level::failed,
       fail + "Found 24.6.1." + tail},
      {"equal passes", {{"/Applications/Adobe Premiere Pro 2025.app", "25.0"}}, Level::passed, ""},
      {"the second qualifies",
       {{"/Applications/Adobe Premiere Pro 2024.app", "24.6"}, {"/home/u/Applications/Adobe Premiere Pro 2025.app", "25.1"}},
       Level::passed, ""},
      {"no version", {{"/Applications/Adobe Premiere Pro 2025.app", std::nullopt}}, Level::failed,
       fail + "The installed Premiere Pro version could not be verified." + tail},
      {"an empty version states none", {{"/Applications/Adobe Premiere Pro 2025.app", " \t "}}, Level::failed,
       fail + "The installed Premiere Pro version could not be verified." + tail},
      {"an empty one beside a real one",
       {{"/Applications/Adobe Premiere Pro 2024.app", ""}, {"/Applications/Adobe Premiere Pro 2023.app", "23.1"}},
       Level::failed, fail + "Found 23.1." + tail},
      {"markup is text, whitespace runs are spaces",
       {{"/Applications/Adobe Premiere Pro 2025.app", "1 &lt;b&gt;x&lt;/b&gt;\n\n  &amp;amp;"}}, Level::failed,
       fail + "Found 1 <b>x</b> &amp;." + tail},
      {"a long version is shortened",
       {{"/Applications/Adobe Premiere Pro 2025.app", "1." + std::string(5000, '9') + " &lt;i&gt;"}}, Level::failed,
       fail + "Found 1." + std::string(30, '9') + "\u2026." + tail},
      {"nested in its folder", {{"/Applications/Adobe Premiere Pro 2025/Adobe Premiere Pro 2025.app", "25.2"}},
       Level::passed, ""},
      {"hidden bundles are not installations", {{"/Applications/.Adobe Premiere Pro x.app", "26.0"}},
       Level::warning, "Premiere Pro was not found. You can install it before opening Tovrin."},
      {"other names are not", {{"/Applications/Premiere Pro.app", "26.0"}}, Level::warning, ""},
      {"none", {}, Level::warning, "Premiere Pro was not found. You can install it before opening Tovrin."},
  };
  for (const auto& c : cases) {
    Machine m;
    for (const auto& [path, version] : c.apps) app(m.at(path), version);
    auto cs = m.checks();
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[3].id, "premiere") << c.name;
    EXPECT_EQ(cs[3].level, c.level) << c.name;
    // A missing Premiere only warns and is not required; one that is too old or states no version
    // is required and fails.
    EXPECT_EQ(cs[3].required, c.level != Level::warning) << c.name;
    if (!c.detail.empty()) {
      EXPECT_EQ(cs[3].detail.toStdString(), c.detail) << c.name;
    }
    if (c.level == Level::warning) {
      EXPECT_EQ(cs[3].title, "Adobe Premiere Pro") << c.name;
    }
  }
}

TEST(CompatibilityChecks, AShortenedVersionKeepsWholeCharacters) {
  using C = CompatibilityChecker;
  // The limit is 32 characters: a text of exactly 32 stays whole, and the 33rd brings the cut and
  // the ellipsis.
  EXPECT_EQ(C::shownVersion(std::string(32, 'a')), QString(32, 'a'));
  EXPECT_EQ(C::shownVersion(std::string(33, 'a')), QString(32, 'a') + QChar(0x2026));
  // 31 letters and a character outside the basic plane (two UTF-16 units) at the cut.
  const QString shown = C::shownVersion(std::string(31, 'a') + "\xF0\x9F\x90\xBB" + "bbbb");
  // The character takes units 32 and 33, so a cut after 32 would keep half of it. It is dropped
  // whole, leaving 31 letters.
  EXPECT_EQ(shown, QString(31, 'a') + QChar(0x2026));
  EXPECT_TRUE(shown.isValidUtf16());
}

TEST(CompatibilityChecks, UnreadableBundlesAndFoldersContributeNothing) {
  Machine m;
  // A file where a folder is expected (root can read any folder, so this stands for one it
  // cannot), a bundle whose Info.plist is not a property list, and one readable bundle.
  touch(m.at("/Applications/Adobe Premiere Pro 2023"));
  fs::create_directories(m.at("/Applications/Adobe Premiere Pro 2024.app/Contents"));
  std::ofstream(m.at("/Applications/Adobe Premiere Pro 2024.app/Contents/Info.plist")) << "{not a plist";
  app(m.at("/Applications/Adobe Premiere Pro 2022.app"), "22.0");
  auto cs = m.checks();
  // Failed with 22.0 named shows that the search went on past the bad entries to the readable
  // bundle.
  EXPECT_EQ(cs[3].level, Level::failed);
  EXPECT_EQ(cs[3].detail, "Tovrin requires Premiere Pro 25.0 or newer. Found 22.0. Update Premiere Pro before installing Tovrin.");
  // ~/Applications as a file: no installations there, no crash.
  Machine n;
  touch(n.at("/home/u/Applications"));
  EXPECT_EQ(n.checks()[3].level, Level::warning);
}

// Without a readable minimum version the fourth entry is a payload failure in place of the
// Premiere one. A supported Premiere 25.1 is installed in each case, so the failure can only come
// from the release.
TEST(CompatibilityChecks, AReleaseWithoutItsMetadataGivesASecondPayloadFailure) {
  struct Case {
    std::string name;
    tovrin::test::ReleaseOptions release;
  };
  std::vector<Case> cases;
  cases.push_back({"no release.json", {}});
  cases.back().release.omit = {"release.json"};
  cases.push_back({"not JSON", {}});
  cases.back().release.releaseJson = "minimumPremiereVersion: 25";
  cases.push_back({"a number", {}});
  // Valid JSON, but the minimum is a number where a string is expected.
  cases.back().release.releaseJson = R"({"minimumPremiereVersion":25})";
  cases.push_back({"no resources", {}});
  cases.back().release.resources = false;
  for (const auto& c : cases) {
    Machine m(c.release);
    app(m.at("/Applications/Adobe Premiere Pro 2025.app"), "25.1");
    auto cs = m.checks();
    ASSERT_EQ(ids(cs), (std::vector<std::string>{"macos", "payload", "upia", "payload"})) << c.name;
    EXPECT_EQ(cs[3].title, "Tovrin installation files");
    EXPECT_EQ(cs[3].level, Level::failed);
    EXPECT_TRUE(cs[3].required);
    EXPECT_EQ(cs[3].detail, "This installer is incomplete. Download a complete Tovrin release.");
  }
}

TEST(CompatibilityChecks, EachMissingPayloadFileFailsThePayloadCheck) {
  for (const auto& p : payloadPaths()) {
    // Leaving out release.json also replaces the Premiere entry, so the last expectation would not
    // hold; the test above covers it.
    if (p == "release.json") continue;
    tovrin::test::ReleaseOptions r;
    r.omit = {p};
    Machine m(r);
    auto cs = m.checks();
    EXPECT_EQ(cs[1].level, Level::failed) << p;
    EXPECT_EQ(cs[3].id, "premiere") << p;
  }
}

TEST(CompatibilityChecks, SystemAndPluginInstaller) {
  Machine m({}, /*pluginInstaller=*/false);
  // 13 is one below the minimum of 14, the version the helper uses by default.
  auto cs = m.checks(13);
  EXPECT_EQ(cs[0].level, Level::failed);
  EXPECT_EQ(cs[0].detail, "Tovrin requires macOS 14 or newer.");
  EXPECT_EQ(cs[2].level, Level::failed);
  EXPECT_EQ(cs[2].detail, "Install or update Adobe Creative Cloud Desktop first.");
  // Present but not executable still fails.
  fs::path agent = m.at(kPluginInstallerAgentPath);
  touch(agent);
  // From here on only the mode bits change: without an execute bit the check fails, and with 0755
  // the same empty file passes.
  fs::permissions(agent, fs::perms(0644));
  EXPECT_EQ(m.checks()[2].level, Level::failed);
  fs::permissions(agent, fs::perms(0755));
  EXPECT_EQ(m.checks()[2].level, Level::passed);
}
