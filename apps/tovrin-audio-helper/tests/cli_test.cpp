// The audio tool as its caller sees it: every error row of the tool's contract reachable from the command
// line (one compact JSON line on stderr, nothing on stdout, nothing written to --out), --check,
// and the analyze envelope on real media.
#include "audioToolSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace tovrin::audiotest;
using tovrin::test::ProcessResult;
using tovrin::test::TempDir;
namespace json = tovrin::json;
namespace fs = std::filesystem;

namespace {

// Compared in full with the tool's message, so a change to an option in the usage text has to be
// made here as well.
const std::string kUsage =
    "usage: tovrin-audio-helper --check | analyze --path <file> [--types a,b,c] [--out <file>] | envelope --path "
    "<file> --start-seconds <s> --end-seconds <s> [--out <file>] | channel-extract --path <file> --channel <n> "
    "--wav <file> [--out <file>]";
const std::string kValid = "loudness, rhythm, structure, pace, key, instrumentActivity, spectrum, breaths";

// Asks the tool itself for the version, so the expectations hold on whatever host runs the tests.
std::string hostVersion() {
  ProcessResult r = runTool({"--check"});
  return json::parse(r.out)["osVersion"];
}

// Patches a copy of a WAV file's fmt chunk (offset from the start of the chunk's payload).
std::string patchedWav(const TempDir& dir, const std::string& name, size_t offset, const std::string& bytes) {
  std::string data = tovrin::test::readFile(audioFixture("tone16.wav"));
  size_t fmt = data.find("fmt ");
  // The payload starts 8 bytes after the chunk's name: 4 for the name and 4 for the size. Offset 0
  // is then the format code and offset 2 the channel count. As many bytes are replaced as are put
  // in, so the chunk sizes and everything behind them stay valid.
  data.replace(fmt + 8 + offset, bytes.size(), bytes);
  std::string path = dir.file(name);
  tovrin::test::writeFile(path, data);
  return path;
}

// One command line together with the error code, exit status and message it must produce.
struct Row {
  std::vector<std::string> args;
  std::string code;
  int status;
  std::string message;
  // When true, the message only has to begin with the given text. Used where the rest is a detail
  // that the row does not pin down.
  bool prefix = false;
};

// Runs a failing analyze row twice: once plain, once with --out naming an existing file, which
// must be left exactly as it was (and no other file may appear beside it).
void expectAnalyzeFailure(const Row& row) {
  SCOPED_TRACE(testing::PrintToString(row.args));
  expectError(runTool(row.args), row.code, row.status, row.message, row.prefix);
  // The second run inserts --out right after the command name, so it makes sense for analyze rows
  // alone. The empty check comes first because one usage row has no arguments at all, and args[0]
  // must not be read then.
  if (row.args.empty() || row.args[0] != "analyze") return;
  TempDir dir;
  std::string out = dir.file("result.json");
  tovrin::test::writeFile(out, "earlier result");
  // --out goes before the row's own arguments so that their ending is unchanged. A row that ends
  // in a bare "--path" still ends that way, which is the very case it tests. If the row brings its
  // own --out, the later one counts, and the error still has to come before anything is written.
  std::vector<std::string> args = {"analyze", "--out", out};
  args.insert(args.end(), row.args.begin() + 1, row.args.end());
  ProcessResult r = runTool(args);
  expectError(r, row.code, row.status, row.message, row.prefix);
  EXPECT_EQ(tovrin::test::readFile(out), "earlier result");
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++n;
  EXPECT_EQ(n, 1);
}

}  // namespace

TEST(Check, AnsweredWhereverItStands) {
  // --check wins wherever it appears: where --path would take it as its value, after an unknown
  // command, and behind options that would otherwise be errors.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--check"}, {"analyze", "--path", "--check"}, {"bogus", "--check"}, {"channel-extract", "--check"},
           {"envelope", "--path", "x", "--check"}, {"analyze", "--out", "/nonexistent/x.json", "--check"}}) {
    ProcessResult r = runTool(args);
    json::Value c = expectResult(r);
    EXPECT_EQ(c["available"], true);
    EXPECT_EQ(c["providers"], json::Value::array({"tovrin-dsp", "velmin-adaptive-coreml"}));
    std::string v = c["osVersion"];
    // The reason is present although "available" is true: it explains the missing Music
    // Understanding analyses, while the providers listed above can still run.
    EXPECT_EQ(c["reason"], "Music Understanding requires macOS 27.0 or later (this host: " + v + ")");
    EXPECT_EQ(c.size(), 4u);
    // The pretty form: two-space indent and " : ".
    EXPECT_NE(r.out.find("\n  \"available\" : true"), std::string::npos) << r.out;
  }
  // The last command line named this file with --out, and --check has to ignore that.
  EXPECT_FALSE(fs::exists("/nonexistent/x.json"));
}

TEST(Usage, Rows) {
  // A bare "--path" at the end clears the value given earlier, hence "analyze requires --path". An
  // option also takes the next argument whatever it looks like, so "--types --path x" reports
  // --path as an unknown type. The type " " is trimmed to nothing but still counts as one unknown
  // name, which leaves two spaces before the dash. Names are case-sensitive, for commands and
  // types alike.
  for (const Row& row : std::vector<Row>{
           {{}, "USAGE", 2, kUsage},
           {{"analyse"}, "USAGE", 2, kUsage},
           {{"Analyze", "--path", "x"}, "USAGE", 2, kUsage},
           {{"analyze"}, "USAGE", 2, "analyze requires --path"},
           {{"analyze", "--out", "x.json"}, "USAGE", 2, "analyze requires --path"},
           {{"analyze", "--path", "a.wav", "--path"}, "USAGE", 2, "analyze requires --path"},
           {{"analyze", "--path", "a.wav", "--bogus", "1"}, "USAGE", 2, "unknown argument: --bogus"},
           {{"analyze", "--path", "a.wav", "x"}, "USAGE", 2, "unknown argument: x"},
           {{"analyze", "--types", "--path", "x"}, "USAGE", 2, "unknown analysis types: --path \u2014 valid: " + kValid},
           {{"analyze", "--path", "a.wav", "--types", " "}, "USAGE", 2, "unknown analysis types:  \u2014 valid: " + kValid},
           {{"analyze", "--path", "a.wav", "--types", "Loudness"}, "USAGE", 2,
            "unknown analysis types: Loudness \u2014 valid: " + kValid},
           {{"analyze", "--path", "a.wav", "--start-seconds", "5"}, "USAGE", 2,
            "bounded helper analysis requires --types breaths"},
           {{"analyze", "--path", "a.wav", "--start-seconds", "5", "--types", "breaths,spectrum"}, "USAGE", 2,
            "bounded helper analysis requires --types breaths"},
           {{"analyze", "--path", "a.wav", "--start-seconds", "6", "--end-seconds", "5", "--types", "breaths"},
            "INVALID_TIME_RANGE", 2, "start-seconds must be <= end-seconds"},
       }) {
    expectAnalyzeFailure(row);
  }
}

TEST(Analyze, MediaErrorRows) {
  TempDir dir;
  std::string fifo = dir.file("p.wav");
  // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the tool
  // has to turn it down without waiting.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string folder = dir.file("d.wav");
  fs::create_directory(folder);
  std::string link = dir.file("link-to-missing.wav");
  // The link exists but its target does not. The expected message names the link as it was typed,
  // not the target.
  ASSERT_EQ(::symlink(dir.file("nothing.wav").c_str(), link.c_str()), 0);
  // The explicit length 2 is needed: built from the literal alone, the string would end at the
  // first zero byte and patch nothing.
  std::string zeroChannels = patchedWav(dir, "zero-ch.wav", 2, std::string("\0\0", 2));
  // Overwrites the format code, so the container still opens and the failure comes later, when
  // decoding starts.
  std::string unknownCodec = patchedWav(dir, "unknown.wav", 0, std::string("\x44\x33", 2));
  // Messages about a file that was found show its resolved path, and the temporary folder may
  // itself lie behind a link. fs::canonical throws for a missing file, so the "No such file" rows
  // use the path as typed instead.
  auto resolved = [](const std::string& p) { return fs::canonical(p).string(); };

  // The rows also fix which error wins. junk.wav is run with the default types, which this host
  // cannot all provide, yet the failure to open it is reported first. With "spectrum,key" the one
  // unavailable type refuses the whole run, and spectrum is not delivered on its own. The
  // zero-channel file opens but has no decodable format, so it is unanalyzable rather than
  // unreadable.
  for (const Row& row : std::vector<Row>{
           {{"analyze", "--path", "missing-file.wav", "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "No such file: missing-file.wav"},
           {{"analyze", "--path", link, "--types", "spectrum"}, "MEDIA_UNREADABLE", 3, "No such file: " + link},
           {{"analyze", "--path", audioFixture("empty.wav"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("empty.wav")) + ": ", true},
           {{"analyze", "--path", audioFixture("text.txt"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("text.txt")) + ": ", true},
           {{"analyze", "--path", audioFixture("junk.wav")}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("junk.wav")) + ": ", true},
           {{"analyze", "--path", audioFixture("truncated-noindex.mov"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("truncated-noindex.mov")) + ": ", true},
           {{"analyze", "--path", audioFixture("playlist.m3u8"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("playlist.m3u8")) + ": ", true},
           {{"analyze", "--path", audioFixture("concat.ffconcat"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(audioFixture("concat.ffconcat")) + ": ", true},
           {{"analyze", "--path", folder, "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(folder) + ": ", true},
           {{"analyze", "--path", fifo, "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Cannot open " + resolved(fifo) + ": ", true},
           {{"analyze", "--path", audioFixture("cenc.mp4"), "--types", "spectrum"}, "MEDIA_PROTECTED", 5,
            "Protected/DRM media cannot be analyzed: " + resolved(audioFixture("cenc.mp4"))},
           {{"analyze", "--path", audioFixture("cenc.mp4"), "--types", ""}, "MEDIA_PROTECTED", 5,
            "Protected/DRM media cannot be analyzed: " + resolved(audioFixture("cenc.mp4"))},
           {{"analyze", "--path", audioFixture("tone1k.wav")}, "MEDIA_ANALYSIS_UNAVAILABLE", 6,
            "Music Understanding types require macOS 27+ \u2014 this host can only run: spectrum"},
           {{"analyze", "--path", audioFixture("tone1k.wav"), "--types", "spectrum,key"}, "MEDIA_ANALYSIS_UNAVAILABLE", 6,
            "Music Understanding types require macOS 27+ \u2014 this host can only run: spectrum"},
           {{"analyze", "--path", audioFixture("video-only.mp4"), "--types", "spectrum"}, "MEDIA_UNANALYZABLE", 4,
            "Asset has no analyzable audio"},
           {{"analyze", "--path", zeroChannels, "--types", "spectrum"}, "MEDIA_UNANALYZABLE", 4,
            "Audio track has no decodable format"},
           {{"analyze", "--path", unknownCodec, "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Could not start audio decode: ", true},
           {{"analyze", "--path", audioFixture("truncated.mp4"), "--types", "spectrum"}, "MEDIA_UNREADABLE", 3,
            "Audio decode failed: ", true},
       }) {
    expectAnalyzeFailure(row);
  }
}

TEST(Analyze, FifoIsRefusedQuickly) {
  TempDir dir;
  std::string fifo = dir.file("p.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Measures the whole run, process start included. Five seconds is generous for a refusal, but a
  // tool that waited on the pipe would exceed it.
  auto t0 = std::chrono::steady_clock::now();
  ProcessResult r = runTool({"analyze", "--path", fifo, "--types", "spectrum"}, "", 10);
  // 3 is the status that goes with MEDIA_UNREADABLE in the rows above.
  EXPECT_EQ(r.status, 3);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 5.0);
}

TEST(Analyze, WriteFailuresAreInternalAfterTheAnalysesRan) {
  TempDir dir;
  // --out in a missing folder.
  expectError(runTool({"analyze", "--path", audioFixture("tone1k.wav"), "--types", "spectrum", "--out",
                       dir.file("missing/r.json")}),
              "INTERNAL", 1, "serialization/write failed: ", true);
  // The tool must not create the missing folder in order to get its result written.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  // --out naming a folder: the folder survives.
  fs::create_directory(dir.file("folder.json"));
  // The file inside shows whether the folder was replaced or emptied, which checking for the
  // folder alone would not.
  tovrin::test::writeFile(dir.file("folder.json/keep"), "k");
  expectError(runTool({"analyze", "--path", audioFixture("tone1k.wav"), "--types", "", "--out", dir.file("folder.json")}),
              "INTERNAL", 1, "serialization/write failed: ", true);
  EXPECT_EQ(tovrin::test::readFile(dir.file("folder.json/keep")), "k");
}

TEST(Analyze, NonFiniteSamplesGiveNullBandsNotAFailure) {
  // An infinite sample makes the window's transform NaN: its bands are null (the "power
  // above 0" test fails for NaN) and the summary leaves the window out.
  TempDir dir;
  std::vector<float> s(8000, 0.0f);
  // A 1000 Hz sine at half scale, one second long at 8000 samples per second. Sample 100 then
  // spoils the first of the three windows and sample 7000 the last, while the middle one stays
  // finite.
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(2 * M_PI * 1000 * i / 8000.0);
  s[100] = INFINITY;
  s[7000] = NAN;
  writeFloatWav(dir.file("inf.wav"), 8000, 1, s);
  json::Value v = expectResult(runTool({"analyze", "--path", dir.file("inf.wav"), "--types", "spectrum"}));
  const auto& w = v["analyses"]["spectrum"]["windows"];
  // Has to be an ASSERT, since the checks below index all three windows.
  ASSERT_EQ(w.size(), 3u);
  for (const auto& b : w[0]["bands"]) EXPECT_TRUE(b.is_null());
  EXPECT_TRUE(w[1]["bands"][5].is_number());
  for (const auto& b : w[2]["bands"]) EXPECT_TRUE(b.is_null());
  // With the first and last windows left out, the mean is taken over the middle one alone and must
  // equal its value exactly. Counting a null band as zero would shift it.
  EXPECT_EQ(v["analyses"]["spectrum"]["summary"]["meanBandDbfs"][5], w[1]["bands"][5]);
}

TEST(Analyze, EnvelopeOnRealMedia) {
  TempDir dir;
  std::string version = hostVersion();
  // A relative path through a symbolic link: media.path is the link's absolute target.
  ASSERT_EQ(::symlink(audioFixture("tone1k.wav").c_str(), dir.file("link.wav").c_str()), 0);
  // The link is given by its bare name, so it can only be found through the working directory
  // passed to runTool.
  ProcessResult r = runTool({"analyze", "--path", "link.wav", "--types", ""}, dir.path().string());
  json::Value v = expectResult(r);
  EXPECT_EQ(v["schemaVersion"], 1);
  EXPECT_TRUE(v["schemaVersion"].is_number_integer());
  EXPECT_EQ(v["provider"], "tovrin-audio-helper");
  EXPECT_EQ(v["osVersion"], version);
  // The expected path is resolved as well, because the fixture folder may itself be reached
  // through a link.
  EXPECT_EQ(v["media"]["path"], fs::canonical(audioFixture("tone1k.wav")).string());
  // One second is 254016000000 ticks. The ticks are compared as a string and the seconds as a
  // number, which is how the time object carries them.
  EXPECT_EQ(v["media"]["duration"]["ticks"], "254016000000");
  EXPECT_EQ(v["media"]["duration"]["seconds"], 1.0);
  EXPECT_TRUE(v["analyses"].is_object() && v["analyses"].empty());
  // The five members are those checked above: schemaVersion, provider, osVersion, media and
  // analyses.
  EXPECT_EQ(v.size(), 5u);
  // Forward slashes are escaped in the pretty form.
  EXPECT_NE(r.out.find("\\/"), std::string::npos);
}

TEST(Analyze, OutIsWrittenAtomicallyWithoutLineFeedAndNothingOnStdout) {
  TempDir dir;
  std::string out = dir.file("r.json");
  // An existing file at the target shows that a successful run replaces it.
  tovrin::test::writeFile(out, "earlier");
  ProcessResult r = runTool({"analyze", "--path", audioFixture("tone1k.wav"), "--types", "spectrum", "--out", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  std::string bytes = tovrin::test::readFile(out);
  // Calling back() on an empty string is undefined, so an empty file has to end the test here.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '}');
  json::Value v = json::parse(bytes);
  EXPECT_TRUE(v["analyses"].contains("spectrum"));
  // The same bytes as standard output, without its line feed.
  ProcessResult s = runTool({"analyze", "--path", audioFixture("tone1k.wav"), "--types", "spectrum"});
  // This compares two separate runs, so the result must not hold anything that changes from run to
  // run, such as a time of day or a temporary name.
  EXPECT_EQ(s.out, bytes + "\n");
  int n = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++n;
  // Only r.json remains, so the file used for the atomic write is gone.
  EXPECT_EQ(n, 1);
}

TEST(Analyze, UnknownDurationIsReportedAsZeroOrTheEstimate) {
  ProcessResult r = runTool({"analyze", "--path", audioFixture("adts.aac"), "--types", "spectrum"});
  json::Value v = expectResult(r);
  double d = v["media"]["duration"]["seconds"];
  // A raw ADTS stream has no header that states its total length. The tool may report 0 or an
  // estimate, and an estimate has to lie between 2.5 and 3.5 seconds.
  EXPECT_TRUE(d == 0 || (d > 2.5 && d < 3.5)) << d;
}

TEST(Analyze, ClosedStdoutDoesNotKillTheTool) {
  // The caller closing its end of the pipe: the write fails quietly and the status stays 0.
  ProcessResult r = tovrin::test::runProcess(
      "/bin/sh", {"-c", "\"$0\" analyze --path \"$1\" --types spectrum | true; echo \"${PIPESTATUS:-}\"", toolPath(),
                  audioFixture("noise-44056.wav")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err.find("Broken pipe"), std::string::npos) << r.err;
}

TEST(ChannelExtract, UsageRows) {
  // One message serves for a missing option, a channel below 1 and a channel that is not a whole
  // number.
  const std::string usage = "channel-extract requires --path, --channel (1-based), and --wav";
  std::string a = audioFixture("two-stereo.mov");
  // A trailing "--channel" without a value clears the 2 given before it. In the row where
  // "--channel" is followed by "--wav", the latter is taken as the channel's value, so out.wav
  // becomes the unknown argument. That error, like the one for --bogus, is reported ahead of the
  // missing options.
  for (const Row& row : std::vector<Row>{
           {{"channel-extract"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "1"}, "USAGE", 2, usage},
           {{"channel-extract", "--channel", "1", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "0", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "-1", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "x", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "1.5", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", " 2", "--wav", "o.wav"}, "USAGE", 2, usage},
           {{"channel-extract", "--path", a, "--channel", "2", "--wav", "o.wav", "--channel"}, "USAGE", 2, usage},
           {{"channel-extract", "--channel", "--wav", "out.wav", "--path", a}, "USAGE", 2, "unknown argument: out.wav"},
           {{"channel-extract", "--path", a, "--bogus", "1"}, "USAGE", 2, "unknown argument: --bogus"},
       }) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    expectError(runTool(row.args), row.code, row.status, row.message);
  }
  // The rows use a relative name, so a file written by mistake would turn up in the working
  // directory of the test itself.
  EXPECT_FALSE(fs::exists("o.wav"));
}

TEST(ChannelExtract, ErrorRowsLeaveTheTargetUntouched) {
  TempDir dir;
  std::string wav = dir.file("out.wav");
  std::string res = dir.file("res.json");
  // Known old content makes any write to the target visible, including one that is begun and then
  // abandoned.
  tovrin::test::writeFile(wav, "earlier wav");
  std::string folder = dir.file("folder.wav");
  fs::create_directory(folder);
  tovrin::test::writeFile(folder + "/keep", "k");
  // The rows leave out the command name, which the loop adds. Channel 9223372036854775807 is the
  // largest 64-bit integer: it parses, so it must fail as out of range without overflowing on the
  // way. Two codes differ from analyze for the same files: cenc.mp4 is MEDIA_UNREADABLE here
  // instead of MEDIA_PROTECTED, and text.txt is INTERNAL instead of MEDIA_UNREADABLE.
  for (const Row& row : std::vector<Row>{
           {{"--path", "missing.mov", "--channel", "1", "--wav", wav}, "MEDIA_UNREADABLE", 3, "No such file: missing.mov"},
           {{"--path", audioFixture("video-only.mp4"), "--channel", "1", "--wav", wav}, "MEDIA_UNANALYZABLE", 4,
            "Asset has no audio"},
           {{"--path", audioFixture("two-stereo.mov"), "--channel", "5", "--wav", wav}, "INVALID_INPUT", 2,
            "Channel 5 does not exist; media has 4 audio channels"},
           {{"--path", audioFixture("multi.mov"), "--channel", "9223372036854775807", "--wav", wav}, "INVALID_INPUT", 2,
            "Channel 9223372036854775807 does not exist; media has 3 audio channels"},
           {{"--path", audioFixture("cenc.mp4"), "--channel", "1", "--wav", wav}, "MEDIA_UNREADABLE", 3,
            "Could not start audio decode: ", true},
           {{"--path", audioFixture("truncated.mp4"), "--channel", "1", "--wav", wav}, "MEDIA_UNREADABLE", 3,
            "Audio decode failed: ", true},
           {{"--path", audioFixture("text.txt"), "--channel", "1", "--wav", wav}, "INTERNAL", 1,
            "channel-extract failed: ", true},
           {{"--path", audioFixture("tone1k.wav"), "--channel", "1", "--wav", folder}, "INTERNAL", 1,
            "channel-extract failed: ", true},
       }) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    std::vector<std::string> args = {"channel-extract"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back("--out");
    args.push_back(res);
    expectError(runTool(args), row.code, row.status, row.message, row.prefix);
    EXPECT_EQ(tovrin::test::readFile(wav), "earlier wav");
    // Unlike the WAV target, this file does not exist beforehand, so a failing run must not create
    // it.
    EXPECT_FALSE(fs::exists(res));
    // For out.wav the temporary file is out.partial.wav. The truncated.mp4 row fails while
    // decoding, so cleaning up has to work in the middle of a run too.
    EXPECT_FALSE(fs::exists(dir.file("out.partial.wav")));
    EXPECT_EQ(tovrin::test::readFile(folder + "/keep"), "k");
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

TEST(OutputPaths, NeverReplaceTheirInputs) {
  TempDir dir;
  std::string media = dir.file("m.wav");
  writeFloatWav(media, 8000, 1, std::vector<float>(800, 0.25f));
  std::string before = tovrin::test::readFile(media);
  expectError(runTool({"analyze", "--path", media, "--types", "", "--out", media}), "INTERNAL", 1,
              "serialization/write failed: ", true);
  EXPECT_EQ(tovrin::test::readFile(media), before);
  std::string wav = dir.file("o.wav");
  // Here --wav and --out name the same file. The WAV is written first and the result is then
  // refused, so the 800 samples read back below prove that no JSON replaced them.
  expectError(runTool({"channel-extract", "--path", media, "--channel", "1", "--wav", wav, "--out", wav}), "INTERNAL",
              1, "channel-extract failed: ", true);
  EXPECT_EQ(readWav24(wav).samples.size(), 800u);
  // --out names the input this time. The run fails and the media must stay the same byte for byte.
  expectError(runTool({"channel-extract", "--path", media, "--channel", "1", "--wav", wav, "--out", media}),
              "INTERNAL", 1, "channel-extract failed: ", true);
  EXPECT_EQ(tovrin::test::readFile(media), before);
}

TEST(ChannelExtract, TrackWithoutChannelsCountsNone) {
  TempDir dir;
  std::string zero = patchedWav(dir, "zero-ch.wav", 2, std::string("\0\0", 2));
  // The track is found but adds nothing to the channel count. The answer is therefore a channel
  // out of range, not the "Asset has no audio" given for a file without an audio track.
  expectError(runTool({"channel-extract", "--path", zero, "--channel", "1", "--wav", dir.file("o.wav")}), "INVALID_INPUT",
              2, "Channel 1 does not exist; media has 0 audio channels");
}

TEST(ChannelExtract, OutInMissingFolderFailsAfterTheWavWasWritten) {
  TempDir dir;
  std::string wav = dir.file("o.wav");
  expectError(runTool({"channel-extract", "--path", audioFixture("tone1k.wav"), "--channel", "1", "--wav", wav, "--out",
                       dir.file("missing/r.json")}),
              "INTERNAL", 1, "channel-extract failed: ", true);
  // The result object is written after the WAV, so a failure at that point leaves a complete WAV
  // behind: one second, 48000 samples. A caller cannot take a non-zero status to mean that no WAV
  // exists.
  EXPECT_EQ(readWav24(wav).samples.size(), 48000u);
}
