// The consent store: listing, adding, the file's form and mode, re-reading after a change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "desktop/accessibilityConsent.h"
#include "harness.h"
#include "json/json.h"

namespace tovrin::desktop {
namespace {

// Neither cfg nor cfg/tovrin exists at first, so the first add has to create both levels as well
// as the file. The second add must merge with the first entry instead of replacing it.
TEST(AccessibilityConsent, AddWritesAPrivateStoreAndKeepsEntries) {
  test::TempDir dir;
  std::string store = dir.file("cfg/tovrin/accessibility-consent.json");
  EXPECT_TRUE(readConsentStore(store).empty());
  ASSERT_TRUE(addConsent("/opt/a/prog", store));
  ASSERT_TRUE(addConsent("/opt/b/prog", store));
  ASSERT_TRUE(addConsent("/opt/a/prog", store));   // already there: unchanged
  EXPECT_EQ(readConsentStore(store), (std::vector<std::string>{"/opt/a/prog", "/opt/b/prog"}));
  auto v = json::parse(test::readFile(store));
  EXPECT_EQ(v, json::parse(R"({"allowed":["/opt/a/prog","/opt/b/prog"]})"));
  struct stat st;
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.file("cfg/tovrin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(AccessibilityConsent, MalformedStoresListNothing) {
  test::TempDir dir;
  std::string store = dir.file("store.json");
  // In order: no text, a root that is not an object, a list of the wrong type, entries that are
  // not strings, text that does not parse, and a missing "allowed" key.
  for (const char* text : {"", "[]", "{\"allowed\":\"/x\"}", "{\"allowed\":[1,2]}", "not json", "{\"other\":[\"/x\"]}"}) {
    test::writeFile(store, text);
    EXPECT_TRUE(readConsentStore(store).empty()) << text;
  }
  // A malformed store is replaced by a good one on the next grant.
  ASSERT_TRUE(addConsent("/x", store));
  EXPECT_EQ(readConsentStore(store), std::vector<std::string>{"/x"});
}

// One trust object sees the store missing, without its path, with it, and removed again. The
// rewrites follow within moments, so this leans on recently changed files being read again and
// needs no sleeps.
TEST(AccessibilityConsent, ListedFollowsTheStore) {
  test::TempDir dir;
  std::string store = dir.file("store.json");
  AccessibilityTrust trust("/opt/helper", store);
  EXPECT_FALSE(trust.listed());
  test::writeFile(store, R"({"allowed":["/opt/other"]})");
  EXPECT_FALSE(trust.listed());
  test::writeFile(store, R"({"allowed":["/opt/other","/opt/helper"]})");
  EXPECT_TRUE(trust.listed());
  std::remove(store.c_str());
  EXPECT_FALSE(trust.listed());
}

TEST(AccessibilityConsent, NoDisplayMeansNotTrusted) {
  test::TempDir dir;
  std::string store = dir.file("store.json");
  ASSERT_TRUE(addConsent("/opt/helper", store));
  const char* saved = getenv("DISPLAY");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string keep = saved ? saved : "";
  setenv("DISPLAY", ":65000", 1);   // no server there
  AccessibilityTrust trust("/opt/helper", store);
  // Listed but not trusted shows that the display half alone turns the answer.
  EXPECT_TRUE(trust.listed());
  EXPECT_FALSE(trust.trusted());
  EXPECT_FALSE(displayReachable());
  if (saved) setenv("DISPLAY", keep.c_str(), 1); else unsetenv("DISPLAY");
}

}  // namespace
}  // namespace tovrin::desktop
