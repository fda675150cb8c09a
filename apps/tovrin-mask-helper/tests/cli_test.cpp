// The command line as the caller runs it: arguments in; stdout, stderr and status out.
#include <gtest/gtest.h>

#include "commandLine.h"
#include "errors.h"
#include "json/json.h"
#include "maskTestSupport.h"

using namespace tovrin::mask;
using masktest::runMask;
using tovrin::test::fixture;
using tovrin::test::modelPath;
using tovrin::test::TempDir;

namespace {

const std::string kUsage = "usage: tovrin-mask-helper seed|track [options] | --check\n";

// Compares parsed values, so white space in the output does not matter until the last check.
void expectCheckObject(const tovrin::test::ProcessResult& r) {
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto v = tovrin::json::parse(r.out);
  EXPECT_EQ(v, tovrin::json::parse(R"({"appleObjectSeed":false,"applePersonSeed":true,
                                        "available":true,"provider":"edgetam-coreml"})"));
  // Parsing hides the spacing, so the raw text is searched for a closing quote followed by a
  // spaced colon.
  EXPECT_NE(r.out.find("\" : "), std::string::npos);
}

}  // namespace

// --check wins over everything else: an unknown subcommand, missing options, and even the place
// where it would be the value of --box.
TEST(MaskCli, CheckWhereverItStands) {
  TempDir home;
  for (auto args : std::vector<std::vector<std::string>>{
           {"--check"}, {"seed", "--check"}, {"--check", "anything"},
           {"track", "--input", "a.mov", "--check"}, {"frames", "--box", "--check"}}) {
    SCOPED_TRACE(args[0]);
    expectCheckObject(runMask(args, home.path()));
  }
}

// Each row supplies just enough to get past the earlier checks, which pins their order: first the
// scan of the arguments, then for seed input, time, output, models, and for track input, output,
// start, duration, seed, models. The named files are never created, since each run has to stop at
// its options.
TEST(MaskCli, UsageAndOptionErrorsInOrder) {
  TempDir home;
  const std::string in = "a.mov";
  struct Row {
    std::vector<std::string> args;
    // The whole of standard error, newline included. In the box rows, pieces that are not numbers
    // are dropped before counting: "0.1,0.2,x,0.3,0.4" still has four and moves on to the --input
    // check, while "nan,0,1,1" has three left and fails.
    std::string err;
  } rows[] = {
      {{}, kUsage},
      {{"frames"}, kUsage},
      {{"Seed", "--input", in}, kUsage},
      {{"seed", "--input", in, "--box"}, "missing value for --box\n"},
      {{"seed", "--input"}, "missing value for --input\n"},
      {{"seed", "--input", in, "--person"}, "seed requires numeric --time\n"},
      {{"seed", "--person"}, "seed requires --input\n"},
      {{"seed", "--input", in, "--time", "abc"}, "seed requires numeric --time\n"},
      {{"seed", "--input", in, "--time", "nan"}, "seed requires numeric --time\n"},
      {{"seed", "--input", in, "--time", "inf"}, "seed requires numeric --time\n"},
      {{"seed", "--input", in, "--time", " 1"}, "seed requires numeric --time\n"},
      {{"seed", "--input", in, "--time", "1"}, "seed requires --output\n"},
      {{"seed", "--input", in, "--time", "+1.5", "--output", "o.png"}, "seed requires --models\n"},
      {{"seed", "--box", "0.1,0.2,0.3"}, "box must contain 4 comma-separated numbers\n"},
      {{"seed", "--box", "nan,0,1,1"}, "box must contain 4 comma-separated numbers\n"},
      {{"seed", "--box", "0.1,0.2,,0.3,0.4"}, "seed requires --input\n"},
      {{"seed", "--box", "0.1,0.2,x,0.3,0.4"}, "seed requires --input\n"},
      {{"seed", "--include", "1"}, "include point must contain 2 comma-separated numbers\n"},
      {{"seed", "--exclude", "1,2,3"}, "exclude point must contain 2 comma-separated numbers\n"},
      // The scan comes before the lookup, in argument order.
      {{"seed", "--time", "x", "--box", "1", "--include", "1"},
       "box must contain 4 comma-separated numbers\n"},
      {{"track", "--input", in, "--include", "1"},
       "include point must contain 2 comma-separated numbers\n"},
      {{"track"}, "track requires --input\n"},
      {{"track", "--input", in}, "track requires --output\n"},
      {{"track", "--input", in, "--output", "o.mov"}, "track requires numeric --start\n"},
      {{"track", "--input", in, "--output", "o.mov", "--start", "0"},
       "track requires numeric --duration\n"},
      {{"track", "--input", in, "--output", "o.mov", "--start", "0", "--duration", "-inf"},
       "track requires numeric --duration\n"},
      {{"track", "--input", in, "--output", "o.mov", "--start", "0", "--duration", "1"},
       "track requires --seed\n"},
      {{"track", "--input", in, "--output", "o.mov", "--start", "0", "--duration", "1", "--seed",
        "s.png"},
       "track requires --models\n"},
  };
  for (const Row& row : rows) {
    std::string joined;
    for (auto& a : row.args) joined += a + " ";
    // Names the failing row by its arguments, as the loop body is the same for each.
    SCOPED_TRACE(joined);
    auto r = runMask(row.args, home.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, row.err);
  }
}

TEST(MaskCli, ValueIsAlwaysTheNextArgumentAndLastOneWins) {
  TempDir home;
  // "--box" is taken as the output path; the run gets as far as the models.
  auto r = runMask({"seed", "--input", "first.mov", "--input", fixture("mask-sq.mov"), "--time",
                    "0", "--output", "--box", "--models", "/nonexistent/models", "--include",
                    "0.3,0.5"},
                   home.path());
  EXPECT_EQ(r.status, 1);
  // A message about a model, not about --box or a missing value, shows that the options were read
  // through to the end.
  EXPECT_EQ(r.err, "mask model image_encoder is missing from /nonexistent/models\n");
}

// Neither the model folder nor seed.png exists, so a message about the corrections file can only
// appear if that file is handled before them.
TEST(MaskCli, CorrectionsFileIsDecodedBeforeAnyModelLoads) {
  TempDir home, dir;
  auto track = [&](const std::string& corrections) {
    return runMask({"track", "--input", fixture("mask-sq.mov"), "--output", dir.file("out.mov"),
                    "--start", "0", "--duration", "1", "--seed", dir.file("seed.png"), "--models",
                    "/nonexistent", "--corrections", corrections},
                   home.path());
  };
  // In order: an object instead of a list, a point with one coordinate, an entry without a time, a
  // time given as text, and JSON that breaks off.
  struct Row {
    const char* name;
    const char* text;
  } bad[] = {
      {"object.json", R"({"time": 1})"},
      {"short.json", R"([{"time": 1, "include": [[0.5]]}])"},
      {"notime.json", R"([{"include": [[0.5, 0.5]]}])"},
      {"text.json", R"([{"time": "1"}])"},
      {"broken.json", R"([{"time": 1)"},
  };
  for (const Row& row : bad) {
    SCOPED_TRACE(row.name);
    tovrin::test::writeFile(dir.file(row.name), row.text);
    auto r = track(dir.file(row.name));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 tests for a prefix; the reason after the colon is left open.
    EXPECT_EQ(r.err.rfind("cannot decode corrections file " + dir.file(row.name) + ": ", 0), 0u)
        << r.err;
    // The first newline is the last character, so the message is a single line. Empty output would
    // also pass here, but fails the prefix check above.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1);
  }
  // A file that is not there is reported as unreadable, not as undecodable.
  auto missing = track(dir.file("none.json"));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("cannot read corrections file " + dir.file("none.json"), 0), 0u);

  // A third number in a point and a null list are both accepted. The run can still fail on the
  // seed or the models, so only the absence of a corrections message is checked.
  tovrin::test::writeFile(dir.file("good.json"),
                          R"([{"time": 0.5, "include": [[0.1, 0.2, 9]], "exclude": null}])");
  auto good = track(dir.file("good.json"));
  EXPECT_EQ(good.err.find("corrections"), std::string::npos) << good.err;
}

// The whole text must be one finite number with at most one sign: spaces, trailing characters, nan
// and infinities are refused, and so is 1e400, which overflows a double.
TEST(MaskCli, NumberReading) {
  EXPECT_EQ(readNumber("+12"), 12.0);
  EXPECT_EQ(readNumber("-3.5e2"), -350.0);
  EXPECT_EQ(readNumber(".5"), 0.5);
  for (const char* bad : {"", "+", " 1", "1 ", "1,", "abc", "nan", "-inf", "infinity", "1e400",
                          "++1", "+-1"})
    EXPECT_EQ(readNumber(bad), std::nullopt) << bad;
  EXPECT_EQ(readInteger("+12"), 12);
  EXPECT_EQ(readInteger("-3"), -3);
  // A fraction is refused rather than cut to 1, and the long number does not fit in 64 bits.
  for (const char* bad : {"1.5", "many", "99999999999999999999", ""})
    EXPECT_EQ(readInteger(bad), std::nullopt) << bad;

  // Empty and non-numeric pieces are skipped and only the rest is counted: five pieces leave four
  // numbers here, and ",1,x,2," leaves two.
  EXPECT_EQ(parseNumbers("0.1,0.2,,0.3,0.4", 4, "box"), (std::vector<double>{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(parseNumbers(",1,x,2,", 2, "include point"), (std::vector<double>{1, 2}));
  try {
    parseNumbers("1,2,3", 2, "exclude point");
    // Reached only when nothing was thrown. A plain EXPECT_THROW could not check the kind and the
    // text as well.
    ADD_FAILURE();
  } catch (const MaskHelperError& e) {
    EXPECT_EQ(e.kind(), MaskHelperError::Kind::usage);
    EXPECT_STREQ(e.what(), "exclude point must contain 2 comma-separated numbers");
  }
}

TEST(MaskCli, TrackOptionDefaults) {
  // Supplies the required track options, without the subcommand word. The extras go at the end,
  // where a repeated option overrides an earlier one.
  auto parse = [](std::vector<std::string> extra) {
    std::vector<std::string> args{"--input", "a.mov", "--output", "/o.mov", "--start", "1",
                                  "--duration", "2", "--seed", "s.png", "--models", "/m"};
    args.insert(args.end(), extra.begin(), extra.end());
    return trackOptions(scanArguments(args));
  };
  TrackOptions d = parse({});
  EXPECT_EQ(d.units, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(d.previewCount, 12);
  // Options without a default stay unset, so later code can tell "not given" from a number.
  EXPECT_FALSE(d.anchorEvery);
  EXPECT_FALSE(d.featherPixels);
  EXPECT_FALSE(d.preview);
  EXPECT_TRUE(d.corrections.empty());
  EXPECT_EQ(d.output, "/o.mov");
  // A relative path is resolved against the working directory, while the absolute output above
  // stays as given.
  EXPECT_EQ(d.input, std::filesystem::current_path().string() + "/a.mov");

  // Unusable values of these optional settings fall back as if they were not given, unlike --start
  // and --duration, which end the run.
  TrackOptions o = parse({"--units", "npu", "--preview-count", "many", "--feather", "soft",
                          "--anchor-every", "x"});
  EXPECT_EQ(o.units, ComputeUnits::cpuAndGPU);
  EXPECT_EQ(o.previewCount, 12);
  EXPECT_FALSE(o.featherPixels);
  EXPECT_FALSE(o.anchorEvery);
  // --units appears twice and the later cpu wins, so "ane" is checked separately below.
  TrackOptions s = parse({"--units", "ane", "--preview-count", "+3", "--feather", "2.5",
                          "--anchor-every", "1.5", "--units", "cpu"});
  EXPECT_EQ(s.units, ComputeUnits::cpuOnly);
  EXPECT_EQ(s.previewCount, 3);
  EXPECT_EQ(s.featherPixels, 2.5);
  EXPECT_EQ(s.anchorEvery, 1.5);
  EXPECT_EQ(computeUnitsFrom("ane"), ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(computeUnitsFrom("all"), ComputeUnits::all);
}

TEST(MaskCli, CorrectionsDecoding) {
  // Unknown keys and a third coordinate are ignored, and entries keep their order in the text:
  // time 2 stays ahead of 1.5.
  auto c = decodeCorrections(R"([
    {"time": 2, "include": [[0.1, 0.2], [0.3, 0.4, 7]], "other": true},
    {"time": 1.5, "exclude": [[0.9, 0.8]], "include": null},
    {"time": 0}
  ])");
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].time, 2);
  ASSERT_EQ(c[0].include.size(), 2u);
  EXPECT_EQ(c[0].include[1].x, 0.3);
  EXPECT_EQ(c[0].include[1].y, 0.4);
  // A null list reads the same as an absent one.
  EXPECT_TRUE(c[1].include.empty());
  ASSERT_EQ(c[1].exclude.size(), 1u);
  EXPECT_EQ(c[1].exclude[0].y, 0.8);
  EXPECT_TRUE(c[2].include.empty() && c[2].exclude.empty());
  // An empty list is valid and means no corrections.
  EXPECT_TRUE(decodeCorrections("[]").empty());
  // One bad entry rejects the whole text. 1e999 is a well-formed JSON number but overflows a
  // double, and "[] x" has text after the list.
  for (const char* bad : {"{}", "[1]", R"([{"time": null}])", R"([{"time": 1, "include": 5}])",
                          R"([{"time": 1, "include": [[1, "2"]]}])", R"([{"time": 1e999}])",
                          "[] x"})
    EXPECT_THROW(decodeCorrections(bad), std::exception) << bad;
}
