// The tool contract in-process: the media time object, the check object, option parsing, the strict
// conversions, writeJSON and emitError.
#include "cli.h"
#include "contract.h"
#include "contractDetail.h"

#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tovrin::audio;
namespace json = tovrin::json;

TEST(TovrinTime, Table) {
  struct Case { double s; const char* ticks; };
  // Ticks are seconds times 254016000000, so 1.5 gives 381024000000. -1e-13 comes to about -0.025
  // ticks and rounds to zero, which must be printed as "0" without a sign, just like -0.0.
  for (const Case& c : {Case{1.5, "381024000000"}, Case{0, "0"}, Case{-0.5, "-127008000000"},
                        Case{3.5, "889056000000"}, Case{12.5, "3175200000000"}, Case{-1e-13, "0"},
                        Case{-0.0, "0"}, Case{1.0, "254016000000"}}) {
    json::Value t = tovrinTime(c.s);
    EXPECT_EQ(t.size(), 2u);
    EXPECT_EQ(t["ticks"], c.ticks) << c.s;
    // Whole values such as 0 and 1.0 must stay floating-point numbers in the JSON and not turn
    // into integers.
    EXPECT_TRUE(t["seconds"].is_number_float());
    // The seconds come back as they were given, not recomputed from the rounded ticks: -1e-13
    // stays -1e-13 although its ticks are "0".
    EXPECT_EQ(t["seconds"].get<double>(), c.s);
  }
}

TEST(TovrinTime, HalvesRoundAwayFromZero) {
  // 254016000000 = 2^12 x 62015625, so 1/2^13 s is exactly 31007812.5 ticks: products that end
  // in exactly .5 round away from zero in both directions.
  EXPECT_EQ(tovrinTicks(1.0 / 8192), 31007813);
  EXPECT_EQ(tovrinTicks(-1.0 / 8192), -31007813);
  EXPECT_EQ(tovrinTicks(3.0 / 8192), 93023438);    // 93023437.5
  EXPECT_EQ(tovrinTicks(-3.0 / 8192), -93023438);
  EXPECT_EQ(tovrinTicks(1.0 / 4096), 62015625);     // exact
}

TEST(TovrinTime, NonFiniteAndHugeValuesThrow) {
  EXPECT_THROW(tovrinTime(NAN), json::SerializationError);
  EXPECT_THROW(tovrinTime(INFINITY), json::SerializationError);
  EXPECT_THROW(tovrinTime(4e7), json::SerializationError);  // beyond int64 ticks (~36.3 M s)
  // 3.6e7 seconds are about 9.14e18 ticks, just under the int64 limit of about 9.22e18. The 4e7
  // above would need about 1.02e19.
  EXPECT_NO_THROW(tovrinTime(3.6e7));
}

TEST(CheckObject, UnavailableOnLinux) {
  Availability a = checkAvailable();
  EXPECT_FALSE(a.ok);
  std::string v = osVersionString();
  EXPECT_EQ(a.reason.value_or(""), "Music Understanding requires macOS 27.0 or later (this host: " + v + ")");
  json::Value c = checkObject(a);
  // "available" is true even though a.ok is false. The flag in Availability decides the reason and
  // the third provider, not this member.
  EXPECT_EQ(c["available"], true);
  EXPECT_EQ(c["osVersion"], v);
  EXPECT_EQ(c["providers"], json::Value::array({"tovrin-dsp", "velmin-adaptive-coreml"}));
  EXPECT_EQ(c["reason"], *a.reason);
  EXPECT_EQ(c.size(), 4u);
}

TEST(CheckObject, AvailableHasThreeProvidersAndNoReason) {
  // The object is built by hand, so the branch for a supported host is tested on any machine.
  json::Value c = checkObject(Availability{true, std::nullopt});
  EXPECT_EQ(c["providers"], json::Value::array({"tovrin-dsp", "velmin-adaptive-coreml", "apple-music-understanding"}));
  EXPECT_FALSE(c.contains("reason"));
  EXPECT_EQ(c["available"], true);
}

TEST(OsVersion, IsThreeNumbers) {
  std::string v = osVersionString();
  int a, b, c;
  char tail;
  // The extra %c catches anything after the third number: "1.2.3" converts 3 items, "1.2" only 2
  // and "1.2.3x" 4.
  EXPECT_EQ(std::sscanf(v.c_str(), "%d.%d.%d%c", &a, &b, &c, &tail), 3) << v;
}

TEST(ParseSeconds, StrictWholeString) {
  EXPECT_EQ(parseSeconds("5"), 5.0);
  EXPECT_EQ(parseSeconds("-2.5"), -2.5);
  EXPECT_EQ(parseSeconds("+2"), 2.0);
  EXPECT_EQ(parseSeconds("1e3"), 1000.0);
  EXPECT_EQ(parseSeconds(" 5"), std::nullopt);
  EXPECT_EQ(parseSeconds("5 "), std::nullopt);
  EXPECT_EQ(parseSeconds("abc"), std::nullopt);
  EXPECT_EQ(parseSeconds(""), std::nullopt);
  EXPECT_EQ(parseSeconds("5s"), std::nullopt);
  // Too large for a double. It must be refused, not turned into infinity, in line with "inf" and
  // "nan" below.
  EXPECT_EQ(parseSeconds("1e999"), std::nullopt);
  EXPECT_EQ(parseSeconds("nan"), std::nullopt);
  EXPECT_EQ(parseSeconds("inf"), std::nullopt);
  EXPECT_EQ(parseSeconds("1,5"), std::nullopt);
}

TEST(ParseInteger, Strict) {
  EXPECT_EQ(parseInteger("2"), 2);
  EXPECT_EQ(parseInteger("+2"), 2);
  EXPECT_EQ(parseInteger("-1"), -1);
  EXPECT_EQ(parseInteger("0"), 0);
  EXPECT_EQ(parseInteger("1.5"), std::nullopt);
  EXPECT_EQ(parseInteger(" 2"), std::nullopt);
  EXPECT_EQ(parseInteger("x"), std::nullopt);
  // A sign needs at least one digit after it.
  EXPECT_EQ(parseInteger("+"), std::nullopt);
  EXPECT_EQ(parseInteger(""), std::nullopt);
  EXPECT_EQ(parseInteger("9223372036854775807"), 9223372036854775807LL);
  // One more than the largest int64 value on the line above: it has to be refused, neither wrapped
  // nor clamped.
  EXPECT_EQ(parseInteger("9223372036854775808"), std::nullopt);
}

TEST(TrimSpaces, TabAndUnicodeSpaceSeparatorsButNotLineBreaks) {
  EXPECT_EQ(trimSpaces("  spectrum\t"), "spectrum");
  EXPECT_EQ(trimSpaces("\u00a0breaths\u3000"), "breaths");
  EXPECT_EQ(trimSpaces("\u2003key\u202f\u205f\u1680"), "key");
  // A line feed is not one of the trimmed characters, so it stays part of the name, and the type
  // would then be unknown.
  EXPECT_EQ(trimSpaces("\nkey"), "\nkey");
  EXPECT_EQ(trimSpaces(" "), "");
  EXPECT_EQ(trimSpaces("a b"), "a b");
  EXPECT_EQ(trimSpaces("\u200bkey"), "\u200bkey");  // zero-width space is not Zs
}

namespace {

// For arguments that must parse. On an error it records a failure with the message and returns
// default options, so the test runs on instead of throwing from std::get.
AnalyzeOptions parsedOk(const std::vector<std::string>& args) {
  auto r = parseAnalyzeArguments(args);
  if (auto* e = std::get_if<CliError>(&r)) {
    ADD_FAILURE() << "unexpected error: " << e->message;
    return {};
  }
  return std::get<AnalyzeOptions>(r);
}

// The counterpart for arguments that must be refused. If parsing succeeds, the failure is recorded
// and a default CliError is returned for the caller's comparisons.
CliError parsedError(const std::vector<std::string>& args) {
  auto r = parseAnalyzeArguments(args);
  if (auto* e = std::get_if<CliError>(&r)) return *e;
  ADD_FAILURE() << "expected an error";
  return {};
}

const std::string kValid = "loudness, rhythm, structure, pace, key, instrumentActivity, spectrum, breaths";

}  // namespace

TEST(ParseAnalyze, DefaultsAndPairs) {
  auto o = parsedOk({"--path", "a.wav"});
  EXPECT_EQ(o.path, "a.wav");
  // Without --types all eight names listed in kValid are selected.
  EXPECT_EQ(o.types.size(), 8u);
  EXPECT_FALSE(o.out);
  o = parsedOk({"--path", "a.wav", "--out", "--path"});  // a value may begin with --
  EXPECT_EQ(o.out, "--path");
  // When an option is repeated, the last value counts.
  o = parsedOk({"--path", "a", "--path", "b"});
  EXPECT_EQ(o.path, "b");
}

TEST(ParseAnalyze, TypesAreSplitTrimmedAndCollapsed) {
  EXPECT_EQ(parsedOk({"--path", "a", "--types", "spectrum, breaths"}).types, (std::set<std::string>{"spectrum", "breaths"}));
  // The empty piece between the two commas is dropped, not reported as an unknown type, and the
  // set removes the repeat.
  EXPECT_EQ(parsedOk({"--path", "a", "--types", "breaths,,breaths"}).types, (std::set<std::string>{"breaths"}));
  EXPECT_TRUE(parsedOk({"--path", "a", "--types", ""}).types.empty());
  EXPECT_TRUE(parsedOk({"--path", "a", "--types", ","}).types.empty());
  // --types as the last argument is ignored: the earlier value stays.
  EXPECT_EQ(parsedOk({"--types", "spectrum", "--path", "a", "--types"}).types, (std::set<std::string>{"spectrum"}));
}

TEST(ParseAnalyze, UnknownTypesListedInOrderWithRepeats) {
  // Only the unknown names are listed, after trimming, and " x " appears as a second "x" because
  // repeats are kept.
  auto e = parsedError({"--path", "a", "--types", "Loudness,x, x ,spectrum"});
  EXPECT_EQ(e.code, "USAGE");
  EXPECT_EQ(e.message, "unknown analysis types: Loudness, x, x \u2014 valid: " + kValid);
  // A lone space is not dropped like the empty pieces between commas. Empty pieces go before
  // trimming, so this one survives the split, is trimmed to nothing and is then reported as an
  // unknown name.
  e = parsedError({"--path", "a", "--types", " "});
  EXPECT_EQ(e.message, "unknown analysis types:  \u2014 valid: " + kValid);
  e = parsedError({"--types", "--path", "x"});
  EXPECT_EQ(e.message, "unknown analysis types: --path \u2014 valid: " + kValid);
}

TEST(ParseAnalyze, FirstBadArgumentWins) {
  EXPECT_EQ(parsedError({"--path", "a.wav", "--bogus", "1"}).message, "unknown argument: --bogus");
  EXPECT_EQ(parsedError({"--path", "a.wav", "x"}).message, "unknown argument: x");
  // Arguments are checked from left to right as they are read, so of two mistakes the earlier one
  // is reported. The next line swaps them and gets the other message.
  EXPECT_EQ(parsedError({"--bogus", "1", "--types", "nope"}).message, "unknown argument: --bogus");
  EXPECT_EQ(parsedError({"--types", "nope", "--bogus", "1"}).message.substr(0, 22), "unknown analysis types");
  EXPECT_EQ(parsedError({"--path", "a", "--path"}).message, "analyze requires --path");
  EXPECT_EQ(parsedError({"--path"}).message, "analyze requires --path");
  EXPECT_EQ(parsedError({}).message, "analyze requires --path");
  EXPECT_EQ(parsedError({"--out", "x.json"}).message, "analyze requires --path");
  EXPECT_EQ(parsedError({"--path", "a", "--path"}).exit, ExitCode::usage);
}

TEST(ParseAnalyze, RangeRules) {
  // Equal bounds are allowed; only a start greater than the end is refused.
  auto o = parsedOk({"--path", "a", "--start-seconds", "5", "--end-seconds", "5", "--types", "breaths"});
  EXPECT_EQ(o.startSeconds, 5.0);
  EXPECT_EQ(o.endSeconds, 5.0);
  auto e = parsedError({"--path", "a", "--start-seconds", "6", "--end-seconds", "5", "--types", "breaths"});
  EXPECT_EQ(e.code, "INVALID_TIME_RANGE");
  EXPECT_EQ(e.message, "start-seconds must be <= end-seconds");
  EXPECT_EQ(e.exit, ExitCode::usage);
  e = parsedError({"--path", "a", "--start-seconds", "5"});
  EXPECT_EQ(e.code, "USAGE");
  EXPECT_EQ(e.message, "bounded helper analysis requires --types breaths");
  // One bound is enough to trigger the rule, and breaths must then be the only type, not just one
  // of them.
  EXPECT_EQ(parsedError({"--path", "a", "--end-seconds", "5", "--types", "breaths,spectrum"}).message,
            "bounded helper analysis requires --types breaths");
  // A value that does not convert counts as not given, and clears an earlier one.
  o = parsedOk({"--path", "a", "--start-seconds", "abc"});
  // With the value discarded there is no bound, so the default types are accepted. Had the bound
  // counted, this command line would be an error.
  EXPECT_FALSE(o.startSeconds);
  o = parsedOk({"--path", "a", "--start-seconds", " 5"});
  EXPECT_FALSE(o.startSeconds);
  o = parsedOk({"--path", "a", "--start-seconds", "5", "--start-seconds", "x"});
  EXPECT_FALSE(o.startSeconds);
  // A bare "--start-seconds" at the end clears the earlier 5, which is why spectrum is accepted
  // here. This is unlike --types, where a bare option at the end keeps the earlier value.
  o = parsedOk({"--path", "a", "--start-seconds", "5", "--types", "spectrum", "--start-seconds"});
  EXPECT_FALSE(o.startSeconds);
  // The reversed range is found before the bounded-types rule.
  EXPECT_EQ(parsedError({"--path", "a", "--start-seconds", "6", "--end-seconds", "5"}).code, "INVALID_TIME_RANGE");
  o = parsedOk({"--path", "a", "--out", "o.json", "--out"});
  EXPECT_FALSE(o.out);
}

TEST(WriteJSON, AtomicFileWithoutTrailingLineFeed) {
  tovrin::test::TempDir dir;
  std::string out = dir.file("r.json");
  // The keys are given as b, a and must come out sorted. The expected text also fixes the
  // two-space indent, the " : " separator, the escaped slash and the missing final line feed.
  writeJSON(json::Value{{"b", "x/y"}, {"a", 1}}, out);
  EXPECT_EQ(tovrin::test::readFile(out), "{\n  \"a\" : 1,\n  \"b\" : \"x\\/y\"\n}");
}

TEST(WriteJSON, NonFiniteAndMissingFolderThrowAndWriteNothing) {
  tovrin::test::TempDir dir;
  std::string out = dir.file("r.json");
  tovrin::test::writeFile(out, "earlier");
  // The value cannot be written as JSON, and that has to come to light before the target is
  // replaced, so the earlier content survives.
  EXPECT_THROW(writeJSON(json::Value{{"x", NAN}}, out), std::exception);
  EXPECT_EQ(tovrin::test::readFile(out), "earlier");
  EXPECT_THROW(writeJSON(json::Value{{"x", 1}}, dir.file("missing/r.json")), std::exception);
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);  // no stray temporary file
}

TEST(EmitError, OneCompactLineAndTheStatus) {
  // emitError ends the process, so EXPECT_EXIT runs it in a child and matches the pattern against
  // its stderr. The JSON writes "/" as "\/". The regular expression needs that backslash doubled,
  // and the C++ literal doubles it again, which makes the four seen here.
  EXPECT_EXIT(emitError("MEDIA_PROTECTED", "Protected/DRM media cannot be analyzed: /a/b", ExitCode::protectedMedia),
              testing::ExitedWithCode(5),
              "^\\{\"error\":\\{\"code\":\"MEDIA_PROTECTED\",\"message\":\"Protected\\\\/DRM media cannot be "
              "analyzed: \\\\/a\\\\/b\"\\}\\}\n$");
  EXPECT_EXIT(emitError("USAGE", "x", ExitCode::usage), testing::ExitedWithCode(2), "");
  // The byte 0xff is never valid in UTF-8. A message containing it must still be reported with the
  // right status instead of failing while the JSON is built. Only the readable start is checked.
  EXPECT_EXIT(emitError("INTERNAL", "bad \xff utf8", ExitCode::failed), testing::ExitedWithCode(1), "bad");
}
