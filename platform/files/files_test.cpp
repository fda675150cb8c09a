/*
 * Exercises the file helpers on real files in temporary folders. The writing tests count directory
 * entries afterwards, which exposes a leftover temporary file whatever its random name. The
 * reading tests check both the bytes and the errno or message of a refusal, and the path tests
 * compare results with fixed strings or with a second call.
 */
#include "files/files.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using tovrin::test::TempDir;

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
  TempDir dir;
  std::string out = dir.file("result.json");
  tovrin::files::atomicWrite(out, "old");
  tovrin::files::atomicWrite(out, "new contents");
  EXPECT_EQ(tovrin::test::readFile(out), "new contents");
  // One entry means that both writes renamed or removed their temporary files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Files, FailedOrAbandonedWritesLoseNothing) {
  TempDir dir;
  // A missing folder is never created.
  EXPECT_THROW(tovrin::files::atomicWrite(dir.file("missing/x.json"), "a"), std::system_error);
  // A missing folder must fail when the temporary file is opened, before anything is created.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  // A destination that is a folder survives.
  fs::create_directory(dir.file("folder"));
  EXPECT_THROW(tovrin::files::atomicWrite(dir.file("folder"), "a"), std::system_error);
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  // An uncommitted file leaves the earlier output untouched and no part behind.
  tovrin::files::atomicWrite(dir.file("keep"), "earlier");
  {
    // Leaves the scope without commit(), so the destructor has to clean up.
    tovrin::files::AtomicFile f(dir.file("keep"));
    f.write("half");
  }
  EXPECT_EQ(tovrin::test::readFile(dir.file("keep")), "earlier");
  // The two entries are "folder" and "keep".
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Files, ReadFileGivesEveryByteOrSaysWhyNot) {
  TempDir dir;
  // Longer than the 65536-byte read buffer, so it takes several reads. The null byte near the
  // start would cut the result short if it were handled as a C string.
  std::string bytes(200000, 'x');
  bytes[7] = '\0';
  bytes.back() = '\xff';
  tovrin::test::writeFile(dir.file("big"), bytes);
  EXPECT_EQ(tovrin::files::readFile(dir.file("big")), bytes);
  tovrin::test::writeFile(dir.file("empty"), "");
  // An empty file is a success with an empty string, distinct from nullopt.
  EXPECT_EQ(tovrin::files::readFile(dir.file("empty")), std::string());
  fs::create_symlink(dir.file("big"), dir.file("link"));
  EXPECT_EQ(tovrin::files::readFile(dir.file("link")), bytes);

  std::string error;
  EXPECT_EQ(tovrin::files::readFile(dir.file("missing"), &error), std::nullopt);
  EXPECT_EQ(error, "cannot open file: No such file or directory");
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(tovrin::files::readFile(dir.file("folder"), &error), std::nullopt);
  // A folder can be opened for reading, so the refusal comes from the later check and carries the
  // "read" wording.
  EXPECT_EQ(error, "cannot read file: Is a directory");
  EXPECT_EQ(errno, EISDIR);
}

TEST(Files, ReadSmallRegularFileReadsNoFurtherThanItsLimit) {
  TempDir dir;
  const std::string bytes(100000, 'y');
  tovrin::test::writeFile(dir.file("file"), bytes);
  fs::create_symlink(dir.file("file"), dir.file("link"));
  // A file of exactly the limit is still accepted; the next check lowers the limit by one byte.
  EXPECT_EQ(tovrin::files::readSmallRegularFile(dir.file("link"), 100000), bytes);
  EXPECT_EQ(tovrin::files::readSmallRegularFile(dir.file("file"), 99999), std::nullopt);
  EXPECT_EQ(errno, EFBIG);
  // Neither a device that never ends nor a pipe nobody writes to holds the caller up.
  EXPECT_EQ(tovrin::files::readSmallRegularFile("/dev/zero", 1 << 20), std::nullopt);
  // The device must be refused for its type. EFBIG would mean that it had been read up to the
  // limit first.
  EXPECT_NE(errno, EFBIG);
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  // A plain open for reading would block here until some process opened the pipe for writing.
  EXPECT_EQ(tovrin::files::readSmallRegularFile(dir.file("pipe"), 1 << 20), std::nullopt);
  EXPECT_EQ(tovrin::files::readSmallRegularFile(dir.file("missing"), 1 << 20), std::nullopt);
}

TEST(Files, OsVersionIsCutToThreeNumbers) {
  struct Case { const char* release; const char* expected; } cases[] = {
      {"6.1.0-27-amd64", "6.1.0"}, {"5.15", "5.15.0"}, {"6", "6.0.0"}, {"4.19.112+", "4.19.112"}, {"", "0.0.0"}, {"x", "0.0.0"}};
  for (const auto& c : cases) EXPECT_EQ(tovrin::files::osVersionFromRelease(c.release), c.expected) << c.release;
  // Cutting a string that is already cut must change nothing, which tests the running kernel's
  // version without knowing it.
  EXPECT_EQ(tovrin::files::osVersionString(), tovrin::files::osVersionFromRelease(tovrin::files::osVersionString()));
}

TEST(Files, PathsAndRemoval) {
  TempDir dir;
  std::string target = dir.file("target");
  tovrin::test::writeFile(target, "x");
  fs::create_symlink(target, dir.file("link"));
  // Both sides are resolved because the temporary folder may itself lie behind a link.
  EXPECT_EQ(tovrin::files::resolveSymlinks(dir.file("link")), tovrin::files::resolveSymlinks(target));
  EXPECT_EQ(tovrin::files::resolveSymlinks("/no/such/file"), "/no/such/file");
  EXPECT_TRUE(tovrin::files::sameFile(dir.file("link"), target));
  EXPECT_TRUE(tovrin::files::removeFileOrLink(dir.file("link")));
  // Only the link may go; its target must remain.
  EXPECT_TRUE(fs::exists(target));
  fs::create_directory(dir.file("d"));
  EXPECT_FALSE(tovrin::files::removeFileOrLink(dir.file("d")));
  EXPECT_TRUE(fs::is_directory(dir.file("d")));
  EXPECT_FALSE(tovrin::files::executableDir().empty());
  setenv("HOME", dir.path().c_str(), 1);
  EXPECT_EQ(tovrin::files::supportDir(), dir.path().string() + "/Library/Application Support/Tovrin");
  // Trailing slashes go before the suffix is added, so "/" becomes an empty prefix rather than
  // giving "//Library".
  EXPECT_EQ(tovrin::files::supportDir("/home/u//"), "/home/u/Library/Application Support/Tovrin");
  EXPECT_EQ(tovrin::files::supportDir("/"), "/Library/Application Support/Tovrin");
}

TEST(Files, StandardizedPathsDropDotsAndSlashesButKeepLinks) {
  // Each input is absolute, so the expected text does not depend on the working directory. "/.."
  // stays "/" because the root has no parent.
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"//a///b//", "/a/b"},
      {"/", "/"},
      {"/..", "/"},
      {"/Applications/Adobe Premiere Pro 2025/../x.app", "/Applications/x.app"},
  };
  for (const auto& r : rows) EXPECT_EQ(tovrin::files::standardizePath(r.in), r.out) << r.in;
  // Relative paths start at the working directory; a link in the path is kept as it is.
  tovrin::test::TempDir tmp;
  std::filesystem::create_directory(tmp.path() / "real");
  std::filesystem::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp.path());
  // "x" does not exist, which shows that ".." is removed from the text without looking at the
  // disk.
  const std::string rel = tovrin::files::standardizePath("link/./x/..");
  // The working directory is process-wide, so it is put back before the temporary folder is
  // deleted and other tests run.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(rel, tovrin::files::standardizePath(tmp.path().string()) + "/link");
}
