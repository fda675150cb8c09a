/*
 * Checks the property list parser on plain strings and the bundle reader and lookup on folders
 * made for the purpose. plist() wraps a fragment into a complete document, and makeBundle() writes
 * a text as the manifest of a new .app folder inside a temporary directory, from which readBundle
 * and findApplication read it back. Refusals are matched by a fragment of the error text, so the
 * wording around that fragment may change.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include "desktop/bundle.h"
#include "harness.h"

namespace tovrin::desktop {
namespace {
namespace fs = std::filesystem;

// The body is pasted between the dict tags unescaped, so callers pass finished key and value
// markup.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n" + body + "</dict>\n</plist>\n";
}

// Creates no program file, so executablePath() is tested as pure path building. The temporary
// stream closes at the end of its statement, which puts the manifest on disk before the path is
// returned.
std::string makeBundle(const fs::path& folder, const std::string& name, const std::string& info) {
  fs::path b = folder / name;
  fs::create_directories(b / "Contents" / "MacOS");
  std::ofstream(b / "Contents" / "Info.plist") << info;
  return b.string();
}

TEST(Plist, ReadsTopLevelStringsAndSkipsOtherValues) {
  // The inner dictionary repeats CFBundleIdentifier: a reader that ignored nesting would report
  // "inner" as a second value.
  auto kv = parsePlistStrings(plist(
      "  <key>CFBundleIdentifier</key>\n  <string>com.example.editor</string>\n"
      "  <!-- a comment -->\n"
      "  <key>LSEnvironment</key>\n  <dict><key>CFBundleIdentifier</key><string>inner</string></dict>\n"
      "  <key>CFBundleURLTypes</key>\n  <array><dict><key>a</key><array/></dict><string>x</string></array>\n"
      "  <key>Flag</key><true/>\n"
      "  <key>CFBundleShortVersionString</key><string>25.1</string>\n"
      "  <key>Escaped</key><string>a &amp; b &lt;c&gt; &#x263A; &#65;<![CDATA[<raw>]]></string>\n"
      "  <key>Empty</key><string/>\n"));
  ASSERT_TRUE(kv);
  // The vector comparison also fixes document order. In Escaped, &#x263A; is hexadecimal and &#65;
  // decimal (the letter A), and the CDATA text joins on without being parsed, giving "A<raw>". The
  // self-closing string counts as "" and is not skipped.
  std::vector<std::pair<std::string, std::string>> want = {
      {"CFBundleIdentifier", "com.example.editor"},
      {"CFBundleShortVersionString", "25.1"},
      {"Escaped", "a & b <c> \u263A A<raw>"},
      {"Empty", ""},
  };
  EXPECT_EQ(*kv, want);
}

TEST(Plist, RefusesWhatIsNotAPropertyListWithADictionary) {
  // Among the rows are an array at the top, a dictionary with no plist element around it, an
  // unknown entity, a value without a key and an element inside a string.
  for (const char* text : {
           "",
           "{\"CFBundleIdentifier\": \"com.example\"}",
           "<plist><array><string>x</string></array></plist>",
           "<dict><key>a</key><string>b</string></dict>",
           "<plist><dict><key>a</key><string>b</string>",        // cut short
           "<plist><dict><key>a</key><string>b &bogus; </string></dict></plist>",
           "<plist><dict><string>no key</string></dict></plist>",
           "<plist><dict><key>a</key><string><b/></string></dict></plist>",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parsePlistStrings(text));
  }
}

TEST(Bundle, ReadsInfoPlistAndNamesItsFiles) {
  test::TempDir dir;
  std::string path = makeBundle(dir.path(), "Editor.app",
                                plist("<key>CFBundleIdentifier</key><string>com.example.ed</string>"
                                      "<key>CFBundleShortVersionString</key><string>2.0</string>"
                                      "<key>CFBundleExecutable</key><string>Editor Bin</string>"));
  auto b = readBundle(path);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->identifier, "com.example.ed");
  EXPECT_EQ(b->shortVersion, "2.0");
  EXPECT_EQ(b->executablePath(), path + "/Contents/MacOS/Editor Bin");
  EXPECT_EQ(b->resource("logo.png"), path + "/Contents/Resources/logo.png");
}

TEST(Bundle, MissingOrBrokenManifestsAndEscapingExecutables) {
  test::TempDir dir;
  std::string error;
  EXPECT_FALSE(readBundle(dir.file("Nothing.app"), &error));
  EXPECT_NE(error.find("not a folder"), std::string::npos);
  fs::create_directories(dir.path() / "Bare.app");
  EXPECT_FALSE(readBundle(dir.file("Bare.app"), &error));
  EXPECT_NE(error.find("no Info.plist"), std::string::npos);
  // A manifest that is no regular file (a device, a pipe) is none, and one over 1 MiB is
  // refused: neither is read to its end.
  fs::create_directories(dir.path() / "Zero.app/Contents");
  // A device reports a size of zero, so a size limit alone would let this one through and reading
  // it would never end.
  fs::create_symlink("/dev/zero", dir.path() / "Zero.app/Contents/Info.plist");
  EXPECT_FALSE(readBundle(dir.file("Zero.app"), &error));
  EXPECT_NE(error.find("no Info.plist"), std::string::npos);
  fs::create_directories(dir.path() / "Pipe.app/Contents");
  // Opening a pipe for reading blocks until a writer appears, and none does here.
  ASSERT_EQ(::mkfifo((dir.path() / "Pipe.app/Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_FALSE(readBundle(dir.file("Pipe.app"), &error));
  EXPECT_NE(error.find("no Info.plist"), std::string::npos);
  // The 1,048,576 letters equal the limit by themselves; the markup around them takes the file
  // over it.
  makeBundle(dir.path(), "Huge.app", plist("<key>CFBundleIdentifier</key><string>" + std::string(1 << 20, 'x') + "</string>"));
  EXPECT_FALSE(readBundle(dir.file("Huge.app"), &error));
  EXPECT_NE(error.find("too large"), std::string::npos);
  makeBundle(dir.path(), "Json.app", "{\"CFBundleIdentifier\":\"x\"}");
  EXPECT_FALSE(readBundle(dir.file("Json.app"), &error));
  EXPECT_NE(error.find("not a property list"), std::string::npos);
  // An executable name that climbs out of the bundle is no executable.
  makeBundle(dir.path(), "Sly.app", plist("<key>CFBundleExecutable</key><string>../../../bin/sh</string>"));
  // The bundle itself still reads; a bad executable name only empties executablePath().
  auto sly = readBundle(dir.file("Sly.app"));
  ASSERT_TRUE(sly);
  EXPECT_EQ(sly->executablePath(), "");
}

TEST(Bundle, EnclosingBundleAndLookupByIdentifier) {
  EXPECT_EQ(enclosingBundlePath("/opt/A.app/Contents/MacOS/a"), "/opt/A.app");
  // With nested bundles the innermost one wins.
  EXPECT_EQ(enclosingBundlePath("/opt/Outer.app/Contents/Helpers/Inner.app/Contents/MacOS/i"),
            "/opt/Outer.app/Contents/Helpers/Inner.app");
  EXPECT_EQ(enclosingBundlePath("/usr/bin/sleep"), "");
  // A folder called just ".app" has no name before the suffix and does not count.
  EXPECT_EQ(enclosingBundlePath("/x/.app/y"), "");

  test::TempDir dir;
  fs::create_directories(dir.path() / "one");
  fs::create_directories(dir.path() / "two");
  makeBundle(dir.path() / "one", "A.app", plist("<key>CFBundleIdentifier</key><string>com.a</string>"));
  makeBundle(dir.path() / "two", "B.app", plist("<key>CFBundleIdentifier</key><string>com.b</string>"));
  makeBundle(dir.path() / "two", "A2.app", plist("<key>CFBundleIdentifier</key><string>com.a</string>"));
  // The absent folder comes first to show that it is passed over without ending the search. com.a
  // exists in both others, so the order of folders decides.
  std::vector<std::string> folders{dir.file("missing"), dir.file("one"), dir.file("two")};
  auto a = findApplication("com.a", folders);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->path, dir.file("one") + "/A.app");
  EXPECT_TRUE(findApplication("com.b", folders));
  EXPECT_FALSE(findApplication("com.A", folders));  // exact, case-sensitive
  // A bundle without the key reads as "", which a plain comparison would match to an empty query.
  EXPECT_FALSE(findApplication("", folders));
}

}  // namespace
}  // namespace tovrin::desktop
