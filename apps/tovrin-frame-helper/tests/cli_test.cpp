/*
 * Checks the helper's command line from two sides. The number and list parsers are called in
 * process, and an empty optional from them means the text was refused. Exit status, stdout and
 * stderr are checked through run(), which starts the built tool as a child process and so sees
 * what a caller sees. The cases share no state and need no order.
 */
#include "cli.h"

#include "harness.h"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

using namespace tovrin::frame;
using tovrin::test::runProcess;
using tovrin::test::toolPath;

namespace {
tovrin::test::ProcessResult run(const std::vector<std::string>& args) {
  return runProcess(toolPath("tovrin-frame-helper"), args);
}
}  // namespace

TEST(FrameCli, SecondsList) {
  // This list is lenient: spaces around an entry are trimmed, while the blank entry and abc are
  // skipped instead of failing the list. 0x1p1 is hexadecimal floating point, 1 * 2^1 = 2.
  EXPECT_EQ(parseSecondsList(" 1.5, ,abc,0x1p1,-2 "), (std::vector<double>{1.5, 2, -2}));
  EXPECT_EQ(parseSecondsList(""), std::vector<double>{});
  // Non-finite numbers read (the frames command reports them as out of range).
  auto odd = parseSecondsList("nan,inf,-infinity,1e999,3");
  // Stops on a wrong count, because the indexing below would run past the vector.
  ASSERT_EQ(odd.size(), 5u);
  EXPECT_TRUE(std::isnan(odd[0]));
  EXPECT_EQ(odd[1], INFINITY);
  EXPECT_EQ(odd[2], -INFINITY);
  EXPECT_EQ(odd[3], INFINITY);
  EXPECT_EQ(odd[4], 3);
}

TEST(FrameCli, IntList) {
  EXPECT_EQ(parseIntList("+3, -4"), (std::vector<int64_t>{3, -4}));
  // An entry with nothing in it is dropped, but one holding just a space, as in "1, ,2" below,
  // fails the whole list.
  EXPECT_EQ(parseIntList("1,,2"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(parseIntList(""), std::vector<int64_t>{});
  EXPECT_EQ(parseIntList("-9223372036854775808"), (std::vector<int64_t>{INT64_MIN}));
  // 9223372036854775808 is INT64_MAX + 1, so overflow is refused rather than clamped.
  for (const char* bad : {"1, ,2", "1.0", "9223372036854775808", "+", "1e3", "0x10", "- 1"})
    EXPECT_FALSE(parseIntList(bad)) << bad;
}

TEST(FrameCli, NumbersReadWholeValues) {
  EXPECT_EQ(parseDouble("3.25"), 3.25);
  EXPECT_EQ(parseDouble("0x1p3"), 8.0);
  for (const char* bad : {"", " 1", "1 ", "1s", "infx", "0x"}) EXPECT_FALSE(parseDouble(bad)) << bad;
  EXPECT_EQ(parseDouble("-inf"), -INFINITY);
  EXPECT_EQ(parseDouble("1e400"), INFINITY);
  EXPECT_TRUE(std::isnan(*parseDouble("nan")));
  EXPECT_EQ(parseInt("+7"), 7);
  EXPECT_FALSE(parseInt(" 7"));
  // A number with no matching status gives an empty optional, not an enum value that does not
  // exist.
  EXPECT_FALSE(exitCodeFromRaw(6));
  EXPECT_FALSE(exitCodeFromRaw(-1));
  EXPECT_EQ(exitCodeFromRaw(5), ExitCode::protectedMedia);
}

// --check wins wherever it stands, also as an option's value.
TEST(FrameCli, CheckAnywhere) {
  for (auto args : std::vector<std::vector<std::string>>{{"--check"}, {"frames", "--check"}, {"sheet", "--out", "--check"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.back(), '\n');
    auto v = nlohmann::json::parse(r.out);
    EXPECT_EQ(v["available"], true);
    EXPECT_EQ(v["providers"], nlohmann::json::array({"avfoundation"}));
    EXPECT_TRUE(v["osVersion"].is_string());
    EXPECT_EQ(v.size(), 3u);
  }
}

// Usage errors: one compact JSON line on stderr, nothing on stdout, status 2.
TEST(FrameCli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // An option takes the next word as its value whatever it looks like: in "--path --out-dir" the
  // path is "--out-dir", so the folder is still missing. A bad value is reported before missing
  // options are.
  const Case cases[] = {
      {{}, "usage: tovrin-frame-helper --check | frames ... | sheet ... | compare ... | fonts | text-bounds ..."},
      {{"Frames"}, "unknown command: Frames"},
      {{"compare", "--a"}, "--a requires a value"},
      {{"compare", "--a", "x", "--c", "y"}, "unknown argument: --c"},
      {{"compare", "--a", "x"}, "compare requires --a and --b"},
      {{"frames", "--path", "--out-dir"}, "frames requires --path and --out-dir"},
      {{"frames"}, "frames requires --path and --out-dir"},
      {{"frames", "--path", "p", "--out-dir", "o"}, "frames requires --times or --seam-center + --offsets"},
      {{"frames", "--path", "p", "--out-dir", "o", "--times", "abc, ,"}, "at least one frame request is required"},
      {{"frames", "--mode", "fast", "--seam-center", "x"}, "--mode must be nearest or exact"},
      {{"frames", "--seam-center", "nan seconds"}, "--seam-center must be seconds"},
      {{"frames", "--seam-center", " 1"}, "--seam-center must be seconds"},
      {{"frames", "--max-width", "0"}, "--max-width must be a positive integer"},
      {{"frames", "--max-width", "1.5"}, "--max-width must be a positive integer"},
      {{"frames", "--offsets", "1,x", "--path", "p"}, "--offsets must be a comma-separated list of integers"},
      {{"sheet", "--files", "a"}, "sheet requires --files, --labels and --out"},
      {{"sheet", "--tile-width", "0"}, "--tile-width must be a positive integer"},
      {{"text-bounds"}, "text-bounds requires --spec"},
  };
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    // On an empty string find gives npos and size() - 1 wraps to the same number, so the next
    // check would pass without this one.
    ASSERT_FALSE(r.err.empty()) << c.message;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.message;
    auto v = nlohmann::json::parse(r.err);
    EXPECT_EQ(v["error"]["code"], "USAGE");
    EXPECT_EQ(v["error"]["message"], c.message);
  }
}

TEST(FrameCli, FontsIgnoresExtraArguments) {
  auto r = run({"fonts", "--whatever", "x", "y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(nlohmann::json::parse(r.out)["fonts"].is_array());
}
