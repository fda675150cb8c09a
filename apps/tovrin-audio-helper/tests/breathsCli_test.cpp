// `analyze --types breaths` run as the caller runs it: a copy of the built tool in a temporary
// folder with a resource bundle holding a stand-in model, on generated media files.
#include "harness.h"
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using tovrin::json::Value;
using tovrin::test::fixture;
using tovrin::test::runProcess;

namespace {

// The folder name the tool looks for beside its own executable; with another name the runs below
// would end in the missing model error.
const char* const kBundle = "tovrin-audio-helper_tovrin-audio-helper.bundle";

// The tool copied beside an optional bundle. The model lookup follows /proc/self/exe, so the
// executable itself has to live in the folder.
class BundledTool {
 public:
  // The model may sit directly in the bundle or under Resources. The other two values leave it
  // out, once with the bundle folder present and once without.
  enum class Place { root, resources, emptyBundle, noBundle };
  // Builds the folder step by step and returns early for the places without a model, so variant is
  // not used for emptyBundle and noBundle.
  explicit BundledTool(const std::string& variant, Place place = Place::root) {
    exe_ = dir_.file("tovrin-audio-helper");
    // This has to be a real copy: /proc/self/exe resolves a symbolic link to its target, and the
    // lookup would then start in the build folder.
    fs::copy_file(tovrin::test::toolPath("tovrin-audio-helper"), exe_);
    if (place == Place::noBundle) return;
    fs::path bundle = dir_.path() / kBundle;
    fs::create_directories(bundle);
    if (place == Place::emptyBundle) return;
    if (place == Place::resources) bundle /= "Resources";
    fs::create_directories(bundle);
    // The compiled model is a directory, hence the recursive copy. Each variant has its own source
    // folder, but the model keeps the same name inside the bundle.
    fs::copy(fs::path(tovrin::test::modelPath(variant)) / "Velmin20s.mlmodelc", bundle / "Velmin20s.mlmodelc",
             fs::copy_options::recursive);
  }
  tovrin::test::ProcessResult run(const std::vector<std::string>& args) const { return runProcess(exe_, args); }
  // Takes the name of a fixture, not a path. Tests that generate their own media call run with the
  // full argument list.
  tovrin::test::ProcessResult breaths(const std::string& file, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"analyze", "--path", fixture(file), "--types", "breaths"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }
  std::string folder() const { return dir_.path().string(); }

 private:
  tovrin::test::TempDir dir_;
  std::string exe_;
};

// Also requires an empty stderr, so a successful run that prints a warning fails. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
Value breathsOf(const tovrin::test::ProcessResult& r) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return tovrin::json::parse(r.out)["analyses"]["breaths"];
}

// Keeps the order of the events in the result, so callers must list the expected bursts in that
// order too.
std::vector<std::pair<double, double>> eventTimes(const Value& b) {
  std::vector<std::pair<double, double>> t;
  for (const auto& e : b["events"]) t.emplace_back(e["start"]["seconds"].get<double>(), e["end"]["seconds"].get<double>());
  return t;
}

// Bursts of 0.35 s; the detector's edges land within 20 ms of them.
void expectBurstsAt(const Value& b, const std::vector<double>& starts) {
  const auto times = eventTimes(b);
  // Guards the indexing below. ASSERT only leaves this helper; the calling test carries on.
  ASSERT_EQ(times.size(), starts.size()) << b["events"].dump();
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_NEAR(times[i].first, starts[i], 0.02) << i;
    EXPECT_NEAR(times[i].second, starts[i] + 0.35, 0.02) << i;
  }
}

// Every failure has the same form: nothing on stdout and a single line of JSON on stderr. Only the
// start of the message is compared, as some messages end in a path or other detail.
void expectError(const tovrin::test::ProcessResult& r, int status, const std::string& code, const std::string& messagePrefix) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_EQ(r.out, "");
  // Calling back() on an empty string is undefined, so this check must stop the helper first.
  ASSERT_FALSE(r.err.empty());
  EXPECT_EQ(r.err.back(), '\n');
  // The first newline being the last character proves there is exactly one line.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only: " << r.err;
  const Value e = tovrin::json::parse(r.err)["error"];
  EXPECT_EQ(e["code"], code);
  EXPECT_EQ(e["message"].get<std::string>().substr(0, messagePrefix.size()), messagePrefix);
}

// Comparing whole sets makes the tests strict both ways: an added key fails just like a missing
// one, while key order does not matter.
std::set<std::string> keysOf(const Value& v) {
  std::set<std::string> k;
  for (auto it = v.begin(); it != v.end(); ++it) k.insert(it.key());
  return k;
}

}  // namespace

TEST(BreathsCli, BurstsInSpeechAndTheWholeResultForm) {
  BundledTool tool("velmin-noise");
  // Chunks of 20 s with 2 s of overlap put the second chunk at 18 s, so both chunks contain the
  // burst at 19.0 s. It must still come out as one event.
  const Value b = breathsOf(tool.breaths("breaths-speech.wav"));
  // 3.0 and 7.0 s in the first chunk, 19.0 s inside the overlap of the first two.
  expectBurstsAt(b, {3.0, 7.0, 19.0});

  EXPECT_EQ(keysOf(b), (std::set<std::string>{"provider", "classification", "guidance", "method", "model", "adaptation",
                                              "sources", "processing", "eventCount", "totalCandidateSeconds", "events"}));
  EXPECT_EQ(b["provider"], "velmin-adaptive-coreml");
  EXPECT_EQ(b["classification"], "breath-candidates");
  EXPECT_EQ(b["method"], "Velmin neural breath detection with adaptive recording-specific conditioning and guarded post-gates");
  // The literal is exactly 60 characters long; the count has to change along with it.
  EXPECT_EQ(b["guidance"].get<std::string>().substr(0, 60), "Breath candidates are supporting audio evidence, not definit");
  EXPECT_EQ(b["model"], tovrin::json::parse(R"({"id":"Velmin-en","runtime":"Core ML","sampleRate":16000,
      "chunkSeconds":20.0,"overlapSeconds":2.0,"frameSeconds":0.01})"));
  // The type is tested apart from the value, so that 16000.0 in place of 16000 is noticed.
  EXPECT_TRUE(b["model"]["sampleRate"].is_number_integer());
  EXPECT_EQ(b["adaptation"], tovrin::json::parse(R"({"quietBlockQuantile":0.2,"noiseFrameQuantile":0.99,
      "outlierShareThreshold":0.25,"coverageShareThreshold":0.25})"));

  const Value& p = b["processing"];
  EXPECT_EQ(keysOf(p), (std::set<std::string>{"analyzedSeconds", "elapsedSeconds", "inferenceSeconds",
                                              "decodedSourceCount", "distinctSourceCount"}));
  EXPECT_DOUBLE_EQ(p["analyzedSeconds"].get<double>(), 24.0);
  EXPECT_TRUE(p["decodedSourceCount"].is_number_integer());
  EXPECT_TRUE(p["distinctSourceCount"].is_number_integer());
  EXPECT_GT(p["inferenceSeconds"].get<double>(), 0);
  EXPECT_GE(p["elapsedSeconds"].get<double>(), p["inferenceSeconds"].get<double>());

  EXPECT_TRUE(b["eventCount"].is_number_integer());
  EXPECT_EQ(b["eventCount"], 3);
  double total = 0;
  for (const auto& e : b["events"]) {
    EXPECT_EQ(keysOf(e), (std::set<std::string>{"start", "end", "durationSeconds", "scorePeak", "scoreThreshold", "scoreRatio"}));
    const double start = e["start"]["seconds"], end = e["end"]["seconds"];
    // Ticks are written as a decimal string of the rounded product, so 3.0 s becomes
    // "762048000000". One 10 ms frame is a whole 2540160000 ticks.
    EXPECT_EQ(e["start"]["ticks"], std::to_string(std::llround(start * 254016000000.0)));
    EXPECT_DOUBLE_EQ(e["durationSeconds"].get<double>(), end - start);
    EXPECT_EQ(e["scoreThreshold"], 0.064);
    EXPECT_DOUBLE_EQ(e["scoreRatio"].get<double>(), e["scorePeak"].get<double>() / 0.064);
    EXPECT_GT(e["scorePeak"].get<double>(), 0.064);
    total += end - start;
  }
  EXPECT_NEAR(b["totalCandidateSeconds"].get<double>(), total, 1e-9);

  ASSERT_EQ(b["sources"].size(), 1u);
  const Value& s = b["sources"][0];
  EXPECT_EQ(keysOf(s), (std::set<std::string>{"id", "selectedStage", "stages", "eventCount"}));  // no conditioning
  EXPECT_EQ(s["id"], "track-1-channel-1");
  EXPECT_EQ(s["selectedStage"], "raw");
  EXPECT_EQ(s["eventCount"], 3);
  // Three bursts of 0.35 s cover about 1.05 of 24 s, or 4%, far below the 0.25 limit. The raw
  // stage is therefore healthy and no later stage is run.
  ASSERT_EQ(s["stages"].size(), 1u);
  EXPECT_EQ(keysOf(s["stages"][0]), (std::set<std::string>{"name", "durationMedianSeconds", "durationMadSeconds", "modifiedZThreshold",
                                                           "outlierCount", "outlierSeconds", "outlierShare", "coverageShare", "healthy"}));
  EXPECT_TRUE(s["stages"][0]["outlierCount"].is_number_integer());
  EXPECT_EQ(s["stages"][0]["healthy"], true);
}

// Ranges are cut to the 24 s of media, so 6 to 99 analyses 18 s. Event times stay those of the
// media: with a start of 10 the burst at 19.0 lies 9.0 s into the analysed audio, and the start
// has to be added back.
TEST(BreathsCli, RangesShiftTimesOntoTheMediaTimeline) {
  BundledTool tool("velmin-noise");
  struct Case { std::vector<std::string> range; double analyzed; std::vector<double> bursts; };
  const Case cases[] = {
      {{"--start-seconds", "10", "--end-seconds", "24"}, 14, {19.0}},
      {{"--start-seconds", "2.5", "--end-seconds", "8"}, 5.5, {3.0, 7.0}},
      {{"--start-seconds", "-4", "--end-seconds", "5"}, 5, {3.0}},   // a negative start counts as 0
      {{"--start-seconds", "6", "--end-seconds", "99"}, 18, {7.0, 19.0}},
      {{"--end-seconds", "12"}, 12, {3.0, 7.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range[1]);
    const Value b = breathsOf(tool.breaths("breaths-speech.wav", c.range));
    EXPECT_DOUBLE_EQ(b["processing"]["analyzedSeconds"].get<double>(), c.analyzed);
    expectBurstsAt(b, c.bursts);
  }
}

TEST(BreathsCli, AudioStartingAfterTheRangeStartKeepsItsTimes) {
  // The movie's audio begins at 2 s; its burst sits at 5.0 s on the movie's timeline.
  BundledTool tool("velmin-noise");
  expectBurstsAt(breathsOf(tool.breaths("breaths-late.mov")), {5.0});
  // The burst lies 3 s into the audio track. If the 2 s before the audio were dropped instead of
  // counted, it would be reported at 3.0.
  expectBurstsAt(breathsOf(tool.breaths("breaths-late.mov", {"--start-seconds", "0", "--end-seconds", "8"})), {5.0});
  expectBurstsAt(breathsOf(tool.breaths("breaths-late.mov", {"--start-seconds", "4", "--end-seconds", "8"})), {5.0});
}

// Channel 2 is the one left out as a copy. The remaining sources keep their original channel
// numbers, so the second id ends in 3, not 2.
TEST(BreathsCli, DuplicatedChannelIsAnalysedOnceAndSharedBurstsMerge) {
  BundledTool tool("velmin-noise");
  const Value b = breathsOf(tool.breaths("breaths-multi.wav"));
  EXPECT_EQ(b["processing"]["decodedSourceCount"], 3);
  EXPECT_EQ(b["processing"]["distinctSourceCount"], 2);
  ASSERT_EQ(b["sources"].size(), 2u);
  EXPECT_EQ(b["sources"][0]["id"], "track-1-channel-1");
  EXPECT_EQ(b["sources"][1]["id"], "track-1-channel-3");
  EXPECT_EQ(b["sources"][0]["eventCount"], 3);   // 3.0, 7.0, 19.0
  EXPECT_EQ(b["sources"][1]["eventCount"], 2);   // 3.0, 11.0
  expectBurstsAt(b, {3.0, 7.0, 11.0, 19.0});     // the shared 3.0 s burst once
  // The sources report 3 + 2 = 5 events, and joining the shared burst leaves 4. The top-level
  // count is taken after the merge, the per-source counts before it.
  EXPECT_EQ(b["eventCount"], 4);
}

TEST(BreathsCli, UnhealthySourcesAreConditionedAndGated) {
  // A model that marks everything: raw coverage is 100%, so the source is conditioned.
  BundledTool tool("velmin-const");
  {
    // Held by value on purpose: the parsed result is a temporary, and a reference into it would
    // dangle after this statement.
    const Value s = breathsOf(tool.breaths("breaths-speech.wav"))["sources"][0];
    ASSERT_TRUE(s.contains("conditioning"));
    EXPECT_EQ(keysOf(s["conditioning"]), (std::set<std::string>{"noiseFloorDbfs", "maximumNoiseReductionDb", "notches"}));
    EXPECT_TRUE(s["conditioning"]["maximumNoiseReductionDb"].is_number_integer());
    EXPECT_EQ(s["conditioning"]["maximumNoiseReductionDb"], 12);
    for (const auto& n : s["conditioning"]["notches"]) {
      EXPECT_EQ(keysOf(n), (std::set<std::string>{"frequencyHz", "prominenceDb", "attenuationDb"}));
      EXPECT_LT(n["attenuationDb"].get<double>(), 0);
    }
    // Stages run in the order raw, level, shape. Whether level is healthy depends on the
    // recording, so only two stages are certain here, and the check further down applies only when
    // level ends the sequence.
    ASSERT_GE(s["stages"].size(), 2u);
    EXPECT_EQ(s["stages"][0]["name"], "raw");
    EXPECT_EQ(s["stages"][0]["healthy"], false);
    EXPECT_DOUBLE_EQ(s["stages"][0]["coverageShare"].get<double>(), 1.0);  // one event 0-24 s
    EXPECT_EQ(s["stages"][1]["name"], "level");
    EXPECT_EQ(keysOf(s["stages"][1]["adaptiveThresholds"]), (std::set<std::string>{"rmsDbfs", "highBandDb"}));
    EXPECT_FALSE(s["stages"][0].contains("adaptiveThresholds"));
    if (s["stages"][1]["healthy"] == true) {
      EXPECT_EQ(s["stages"].size(), 2u);
      EXPECT_EQ(s["selectedStage"], "level");
    }
  }
  {
    // Silence then steady noise: the quiet seconds are silent, so both gates keep the whole
    // noise half. Level is unhealthy; shape is selected although it is unhealthy too.
    const Value b = breathsOf(tool.breaths("breaths-silence-then-noise.wav"));
    // A reference is fine here because b is a named value that outlives it.
    const Value& s = b["sources"][0];
    // The noise fills 5 of 10 s, so coverage stays near 0.5 after each gate, above the 0.25 limit.
    // Shape is the last stage and is selected whatever its health.
    ASSERT_EQ(s["stages"].size(), 3u);
    EXPECT_EQ(s["stages"][1]["healthy"], false);
    EXPECT_EQ(s["stages"][2]["name"], "shape");
    EXPECT_EQ(s["stages"][2]["healthy"], false);
    EXPECT_EQ(s["selectedStage"], "shape");
    EXPECT_EQ(keysOf(s["stages"][2]["adaptiveThresholds"]),
              (std::set<std::string>{"rmsDbfs", "highBandDb", "zcr", "spectralFlatness"}));
    EXPECT_EQ(s["conditioning"]["noiseFloorDbfs"], -240.0);
    const auto times = eventTimes(b);
    ASSERT_EQ(times.size(), 1u);
    // Gate frames are 25 ms long and start every 10 ms, so frames that begin just before the noise
    // already hold some of it. The tolerance allows for this early edge.
    EXPECT_NEAR(times[0].first, 5.0, 0.05);
    EXPECT_NEAR(times[0].second, 10.0, 0.05);
    EXPECT_EQ(s["eventCount"], 1);
  }
}

// No events counts as healthy, so silence stops at the raw stage even though nothing was found.
TEST(BreathsCli, SilenceGivesNoCandidates) {
  BundledTool tool("velmin-noise");
  const Value b = breathsOf(tool.breaths("breaths-silent.wav"));
  EXPECT_EQ(b["eventCount"], 0);
  EXPECT_TRUE(b["events"].empty());
  EXPECT_EQ(b["totalCandidateSeconds"], 0.0);
  EXPECT_EQ(b["sources"][0]["selectedStage"], "raw");
}

TEST(BreathsCli, ModelLookupAndOrderOfChecks) {
  {
    BundledTool tool("velmin-noise", BundledTool::Place::resources);
    expectBurstsAt(breathsOf(tool.breaths("breaths-speech.wav")), {3.0, 7.0, 19.0});
  }
  // A missing bundle and a bundle without the model must give the same error.
  for (auto place : {BundledTool::Place::noBundle, BundledTool::Place::emptyBundle}) {
    BundledTool tool("", place);
    expectError(tool.breaths("breaths-speech.wav"), 6, "MEDIA_ANALYSIS_UNAVAILABLE", "Bundled Velmin model is missing");
    // The range and the audio tracks are tested before the model.
    expectError(tool.breaths("breaths-video-only.mp4"), 4, "MEDIA_UNANALYZABLE", "Asset has no analyzable audio");
    // The file is 24 s long, so a start of 30 leaves nothing to analyse.
    expectError(tool.breaths("breaths-speech.wav", {"--start-seconds", "30"}), 2, "INVALID_TIME_RANGE",
                "Breath analysis range is empty");
  }
}

TEST(BreathsCli, ModelFailures) {
  // The temporary tool lives until the end of the full expression, so its folder still exists
  // while the process runs.
  expectError(BundledTool("velmin-wrong-name").breaths("breaths-speech.wav"), 1, "MEDIA_ANALYSIS_FAILED",
              "Velmin produced no prediction output");
  expectError(BundledTool("velmin-corrupt").breaths("breaths-speech.wav"), 1, "INTERNAL", "serialization/write failed: ");
  // 1000 scores per chunk: only the first 10 s of each chunk are read, without overrunning.
  const Value shortOut = breathsOf(BundledTool("velmin-short").breaths("breaths-speech.wav"));
  // At 10 ms a score, 1000 scores cover 10 s. The chunks start at 0 and 18 s, so events can only
  // start in 0 to 10 and 18 to 28. Starts between 10 and 18 would mean scores were read past the
  // end or placed in the wrong chunk.
  for (const auto& [start, end] : eventTimes(shortOut)) EXPECT_TRUE(start < 10 || (start >= 18 && start < 28)) << start;
  // Half-precision scores are read as floats.
  EXPECT_GT(breathsOf(BundledTool("velmin-half").breaths("breaths-speech.wav"))["eventCount"].get<int>(), 0);
}

TEST(BreathsCli, BadRangesAndBadInput) {
  BundledTool tool("velmin-noise");
  struct Case { std::string file; std::vector<std::string> extra; int status; std::string code, message; };
  // The first three ranges are in order but empty once cut to the media: equal ends, a start at
  // the very end, and both ends before 0. The fourth has its ends reversed and gets a different
  // message under the same code.
  const Case cases[] = {
      {"breaths-speech.wav", {"--start-seconds", "5", "--end-seconds", "5"}, 2, "INVALID_TIME_RANGE", "Breath analysis range is empty"},
      {"breaths-speech.wav", {"--start-seconds", "24"}, 2, "INVALID_TIME_RANGE", "Breath analysis range is empty"},
      {"breaths-speech.wav", {"--start-seconds", "-5", "--end-seconds", "-1"}, 2, "INVALID_TIME_RANGE", "Breath analysis range is empty"},
      {"breaths-speech.wav", {"--start-seconds", "8", "--end-seconds", "5"}, 2, "INVALID_TIME_RANGE", "start-seconds must be <= end-seconds"},
      {"breaths-cenc.mp4", {}, 5, "MEDIA_PROTECTED", "Protected/DRM media cannot be analyzed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    expectError(tool.breaths(c.file, c.extra), c.status, c.code, c.message);
  }
  const std::string missing = tool.folder() + "/missing.wav";
  expectError(tool.run({"analyze", "--path", missing, "--types", "breaths"}), 3, "MEDIA_UNREADABLE", "No such file: " + missing);
  const std::string junk = tool.folder() + "/junk.wav";
  // The file exists but is not media. It shares its status and code with the missing file, so only
  // the message tells the two apart.
  tovrin::test::writeFile(junk, std::string(4096, '\x5a'));
  expectError(tool.run({"analyze", "--path", junk, "--types", "breaths"}), 3, "MEDIA_UNREADABLE", "Cannot open ");

  // A failing run leaves an existing --out file as it was.
  const std::string out = tool.folder() + "/result.json";
  tovrin::test::writeFile(out, "earlier");
  // The failing run has to come first, while the file still holds the earlier text; the successful
  // run after it replaces that text and prints nothing to stdout.
  expectError(tool.breaths("breaths-speech.wav", {"--start-seconds", "30", "--out", out}), 2, "INVALID_TIME_RANGE", "Breath");
  EXPECT_EQ(tovrin::test::readFile(out), "earlier");
  const auto ok = tool.breaths("breaths-speech.wav", {"--out", out});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(tovrin::json::parse(tovrin::test::readFile(out))["analyses"]["breaths"]["eventCount"], 3);
}

TEST(BreathsCli, NonFiniteSamplesNeitherCrashNorFailTheRun) {
  // Float media can carry NaN and Inf; sorting and percentiles must survive them on every stage.
  tovrin::test::TempDir dir;
  std::vector<float> x(16000 * 5);
  for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.05 * std::sin(0.37 * double(i)) * std::sin(0.0011 * double(i)));
  // The bad samples lie inside the recording, at 1.25 s and 2.5 s. The two infinities are
  // neighbours with opposite signs, so any sum over both becomes NaN as well.
  x[20000] = NAN;
  x[40000] = INFINITY;
  x[40001] = -INFINITY;
  // Copies the bytes as they lie in memory, which matches the little-endian WAV layout only on a
  // little-endian host. The explicit length keeps zero bytes in the string.
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(x.size() * 4);
  // A minimal WAV header: format 3 is IEEE float, with one channel, 16000 * 4 = 64000 bytes per
  // second, 4 bytes per frame and 32 bits per sample. The RIFF size counts what follows it, 36
  // header bytes plus 320000 of data.
  std::string wav = "RIFF" + u32(36 + bytes) + "WAVE" + "fmt " + u32(16) + u16(3) + u16(1) + u32(16000) + u32(64000) +
                    u16(4) + u16(32) + "data" + u32(bytes);
  wav.append(reinterpret_cast<const char*>(x.data()), bytes);
  const std::string path = dir.file("nonfinite.wav");
  tovrin::test::writeFile(path, wav);
  // The const variant marks everything, which makes the raw stage unhealthy and sends the bad
  // samples through the conditioning and the gates as well.
  for (const char* variant : {"velmin-noise", "velmin-const"}) {
    SCOPED_TRACE(variant);
    const auto r = BundledTool(variant).run({"analyze", "--path", path, "--types", "breaths"});
    const Value b = breathsOf(r);
    EXPECT_EQ(b["processing"]["analyzedSeconds"], 5.0);
  }
}
