// The install-state reader on files laid out in a temporary home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ClaudeDesktopArchive.h"
#include "harness.h"

using namespace tovrin::installer;
namespace fs = std::filesystem;

// One malformed target voids the whole state: with codex's archivePath set to 5, a valid
// claude-desktop entry still gives no path, while unknown members such as "v" or "size" are
// ignored.
TEST(ClaudeDesktopArchive, ReadsOnlyAStrictlyValidState) {
  tovrin::test::TempDir dir;
  const std::string home = dir.path().string();
  const fs::path support = dir.path() / "Library/Application Support/Tovrin";
  fs::create_directories(support);
  const std::string zip = (dir.path() / "Tovrin.zip").string();
  const std::string folder = (dir.path() / "unpacked").string();
  // Both targets must exist on disk, since the same state naming zip + ".gone" is expected to give
  // nothing.
  std::ofstream(zip) << "zip";
  fs::create_directories(folder);
  // The path goes in without JSON escaping, so it must hold no quotes or backslashes;
  // cd("Tovrin.zip") gives {"targets":{"claude-desktop":{"archivePath":"Tovrin.zip"}}}.
  auto cd = [](const std::string& p) { return R"({"targets":{"claude-desktop":{"archivePath":")" + p + R"("}}})"; };
  struct Case {
    std::string name;
    // An empty string still writes a file, of zero bytes, so it is a different case from none.
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> expected;
  } cases[] = {
      {"a valid entry naming a file", cd(zip), zip},
      {"a folder counts", cd(folder), folder},
      {"nothing at the path", cd(zip + ".gone"), std::nullopt},
      {"a relative path", cd("Tovrin.zip"), std::nullopt},
      {"another target's archivePath is a number",
       R"({"targets":{"codex":{"archivePath":5},"claude-desktop":{"archivePath":")" + zip + R"("}}})", std::nullopt},
      {"another target is not an object",
       R"({"targets":{"codex":true,"claude-desktop":{"archivePath":")" + zip + R"("}}})", std::nullopt},
      {"extra members anywhere",
       R"({"v":2,"targets":{"codex":{"x":[1]},"claude-desktop":{"archivePath":")" + zip + R"(","size":3}}})", zip},
      {"null archivePath is absent", R"({"targets":{"claude-desktop":{"archivePath":null}}})", std::nullopt},
      {"no claude-desktop target", R"({"targets":{"codex":{}}})", std::nullopt},
      {"targets as an array", R"({"targets":[]})", std::nullopt},
      {"no targets", R"({})", std::nullopt},
      {"not JSON", "targets: yes", std::nullopt},
      {"empty file", "", std::nullopt},
      {"no file", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case starts without a state file; otherwise "no file" would read what the case before
    // it left behind.
    fs::remove(support / "install-state.json");
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // path() reads it.
    if (c.text) std::ofstream(support / "install-state.json") << *c.text;
    EXPECT_EQ(ClaudeDesktopArchive::path(home), c.expected) << c.name;
  }
  // A home ending in a slash must not yield a double slash, as the strings are compared exactly.
  EXPECT_EQ(ClaudeDesktopArchive::stateFile(home + "/"), (support / "install-state.json").string());
}
