// The Music Understanding relay with a fake provider: the mapping of every result type and of every failure.
#include "contract.h"
#include "musicUnderstanding.h"

#include "audioToolSupport.h"

#include <gtest/gtest.h>

using namespace tovrin::audio;
using namespace tovrin::audio::mu;
namespace json = tovrin::json;

namespace {

// What a FakeSession saw. It lives in the test body because the session is already destroyed when
// the test looks at the calls.
struct Record {
  int calls = 0;
  // The outer optional is empty until analyze is called. The inner one is the argument itself:
  // empty for a call without a list, set for a call with one. A single optional could not tell
  // "not called" from "called without a list".
  std::optional<std::optional<std::set<AnalysisType>>> lastTypes;
};

// A session that returns result unless an error is set. analyzeError stands for the provider's own
// error type, throwForeign for an exception of another type, which the relay has to handle as
// well.
struct FakeSession : Session {
  SessionResult result;
  std::optional<MUError> analyzeError;
  bool throwForeign = false;
  Record* record = nullptr;  // outlives the session, which the relay releases
  SessionResult analyze(const std::optional<std::set<AnalysisType>>& types) override {
    // Recorded before anything is thrown, so a failing call counts too.
    if (record) {
      ++record->calls;
      record->lastTypes = types;
    }
    if (analyzeError) throw *analyzeError;
    if (throwForeign) throw std::runtime_error("the device is busy");
    return result;
  }
};

struct FakeProvider : Provider {
  // A raw pointer, so that the test can still configure the session after assigning it. Ownership
  // passes to the caller in createSession; a second call would give the same object two owners.
  FakeSession* session = nullptr;  // handed out once
  std::optional<MUError> createError;
  bool throwForeign = false;
  int creates = 0;
  std::unique_ptr<Session> createSession(const tovrin::media::Asset&) override {
    // Counted before the errors, so a refused creation counts as an attempt.
    ++creates;
    if (createError) throw *createError;
    if (throwForeign) throw std::runtime_error("cannot read the asset");
    return std::unique_ptr<Session>(session);
  }
};

// The relay takes a real asset by reference. The fakes ignore it, so which fixture is opened does
// not affect their results.
std::unique_ptr<tovrin::media::Asset> anAsset() {
  return tovrin::media::Asset::open(tovrin::audiotest::audioFixture("tone1k.wav"));
}

// Expected times go through the tool's own conversion, so comparisons with T check which time is
// used but not the tick arithmetic. StructureRangesUseStartPlusDuration pins that with literal
// ticks.
json::Value T(double s) { return tovrin::audio::tovrinTime(s); }

// The six names that the relay can ask the provider for; "spectrum" is an analysis name too, but
// not one of these.
const std::set<std::string> kAllSix = {"loudness", "rhythm", "structure", "pace", "key", "instrumentActivity"};

}  // namespace

TEST(MusicUnderstanding, AllSixUseAnalyzeWithoutAListFiveOrFewerPassExactlyThose) {
  auto asset = anAsset();
  {
    FakeProvider p;
    Record rec;
    p.session = new FakeSession;
    p.session->record = &rec;
    runMusicUnderstanding(*asset, kAllSix, p);
    EXPECT_EQ(p.creates, 1);
    EXPECT_EQ(rec.calls, 1);
    ASSERT_TRUE(rec.lastTypes.has_value());
    // The inner optional is empty: with the full set the relay calls analyze without a list.
    EXPECT_FALSE(rec.lastTypes->has_value());
  }
  {
    FakeProvider p;
    Record rec;
    p.session = new FakeSession;
    p.session->record = &rec;
    // Also six names, but "spectrum" is not the provider's. Five remain, so they are passed as a
    // list; counting the requested names alone would wrongly choose the call without one.
    runMusicUnderstanding(*asset, {"loudness", "rhythm", "structure", "pace", "key", "spectrum"}, p);
    EXPECT_EQ(rec.calls, 1);
    ASSERT_TRUE(rec.lastTypes.has_value() && rec.lastTypes->has_value());
    EXPECT_EQ(**rec.lastTypes, (std::set<AnalysisType>{AnalysisType::loudness, AnalysisType::rhythm,
                                                       AnalysisType::structure, AnalysisType::pace, AnalysisType::key}));
  }
}

TEST(MusicUnderstanding, EmptyResultGivesNoKeys) {
  auto asset = anAsset();
  FakeProvider p;
  p.session = new FakeSession;
  json::Value out = runMusicUnderstanding(*asset, {"key"}, p);
  // Results the session did not deliver leave no key behind, even when they were requested.
  EXPECT_TRUE(out.is_object() && out.empty());
}

TEST(MusicUnderstanding, LoudnessMapping) {
  SessionResult r;
  LoudnessResult l;
  l.integrated = {0, -14.25f};
  // NaN and infinity have no JSON form, so the peak and the second short-term value must become
  // null while their entries remain.
  l.peak = {1.5, NAN};
  l.shortTerm = {{0.5, 0.1f}, {1.0, -INFINITY}};
  r.loudness = l;
  json::Value o = mapSessionResult(r)["loudness"];
  EXPECT_EQ(o["provider"], "apple-music-understanding");
  EXPECT_EQ(o["integratedLufs"], -14.25);
  EXPECT_TRUE(o["peakDb"].is_null());
  // momentary was never filled: an empty series is written as an empty array and not left out.
  EXPECT_EQ(o["momentary"], json::Value::array());
  ASSERT_EQ(o["shortTerm"].size(), 2u);
  EXPECT_EQ(o["shortTerm"][0]["time"], T(0.5));
  // 0.1f is not exactly 0.1, and widening it to double shows the float's real value. Rounding on
  // the way would give 0.1 and fail.
  EXPECT_EQ(o["shortTerm"][0]["value"].get<double>(), 0.10000000149011612);
  EXPECT_TRUE(o["shortTerm"][1]["value"].is_null());
  EXPECT_EQ(o.size(), 5u);
  // Widened without rounding, as written.
  EXPECT_NE(tovrin::json::pretty(o).find("0.10000000149011612"), std::string::npos);
}

TEST(MusicUnderstanding, RhythmMapping) {
  SessionResult r;
  r.rhythm = RhythmResult{std::nullopt, {0.5, 1.0}, {0.5}};
  json::Value o = mapSessionResult(r)["rhythm"];
  // A missing tempo is written as null, so the key is there in either case.
  EXPECT_TRUE(o["bpm"].is_null());
  EXPECT_EQ(o["beats"], json::Value::array({T(0.5), T(1.0)}));
  EXPECT_EQ(o["bars"], json::Value::array({T(0.5)}));
  r.rhythm->beatsPerMinute = 120.5f;
  EXPECT_EQ(mapSessionResult(r)["rhythm"]["bpm"], 120.5);
}

TEST(MusicUnderstanding, StructureRangesUseStartPlusDuration) {
  SessionResult r;
  // A range is a start and a duration. {1.5, 2.0} therefore ends at 3.5 s, and at 254016000000
  // ticks per second that is 889056000000.
  r.structure = StructureResult{{{1.5, 2.0}}, {}, {{0, 0.25}}};
  json::Value o = mapSessionResult(r)["structure"];
  ASSERT_EQ(o["sections"].size(), 1u);
  EXPECT_EQ(o["sections"][0]["start"]["ticks"], "381024000000");
  EXPECT_EQ(o["sections"][0]["start"]["seconds"], 1.5);
  EXPECT_EQ(o["sections"][0]["end"]["ticks"], "889056000000");
  EXPECT_EQ(o["sections"][0]["end"]["seconds"], 3.5);
  EXPECT_EQ(o["segments"], json::Value::array());
  EXPECT_EQ(o["phrases"][0]["end"], T(0.25));
}

TEST(MusicUnderstanding, KeyAndPaceMapping) {
  SessionResult r;
  r.key = KeyResult{{{{0, 10}, {"cSharp", "minor"}}}};
  // The second range starts at 5 and lasts 5, so it ends at 10. Its infinite rate becomes null and
  // the range itself is kept.
  r.pace = PaceResult{{{{0, 5}, 92.5}, {{5, 5}, INFINITY}}};
  json::Value out = mapSessionResult(r);
  EXPECT_EQ(out["key"]["ranges"][0], (json::Value{{"start", T(0)}, {"end", T(10)}, {"tonic", "cSharp"}, {"mode", "minor"}}));
  EXPECT_EQ(out["pace"]["ranges"][0]["eventsPerMinute"], 92.5);
  EXPECT_TRUE(out["pace"]["ranges"][1]["eventsPerMinute"].is_null());
  EXPECT_EQ(out["pace"]["ranges"][1]["end"], T(10));
}

TEST(MusicUnderstanding, InstrumentsInTwoPasses) {
  SessionResult r;
  InstrumentActivityResult ia;
  // Ranges and activity are separate maps and an instrument may be in either or both. The output
  // joins their names: drums has both keys, bass only its empty range list, vocals only its
  // activity, which makes three entries.
  ia.ranges["drums"] = {{0, 1}};
  ia.ranges["bass"] = {};
  ia.activity["drums"] = {{0.5, 0.75f}};
  ia.activity["vocals"] = {{1.0, 0.5f}};
  r.instrumentActivity = ia;
  json::Value o = mapSessionResult(r)["instrumentActivity"];
  EXPECT_EQ(o["provider"], "apple-music-understanding");
  const auto& in = o["instruments"];
  EXPECT_EQ(in.size(), 3u);
  EXPECT_TRUE(in["drums"].contains("activeRanges") && in["drums"].contains("activity"));
  EXPECT_EQ(in["bass"], (json::Value{{"activeRanges", json::Value::array()}}));
  EXPECT_FALSE(in["vocals"].contains("activeRanges"));
  EXPECT_EQ(in["vocals"]["activity"][0]["value"], 0.5);
}

TEST(MusicUnderstanding, EveryMemberAbsentOrPresentIndependently) {
  SessionResult r;
  // A result that is present but empty still gets its key, unlike one that is absent.
  r.pace = PaceResult{};
  json::Value out = mapSessionResult(r);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out["pace"]["ranges"], json::Value::array());
}

// Failures end the process with the contract's codes (run in a child by the death-test machinery).
TEST(MusicUnderstandingDeathTest, SessionCreationFailures) {
  auto asset = anAsset();
  // Called inside EXPECT_EXIT, so the process exit happens in a child while the test goes on. Each
  // run builds its own provider, and no session is needed because creation fails first.
  auto run = [&](std::optional<MUError> err, bool foreign) {
    FakeProvider p;
    p.createError = err;
    p.throwForeign = foreign;
    runMusicUnderstanding(*asset, {"key"}, p);
  };
  // The anchors pin the complete stderr output to one JSON object and a newline; the later
  // patterns check only a part of it.
  EXPECT_EXIT(run(MUError(MUError::Kind::invalidAsset, "x"), false), testing::ExitedWithCode(4),
              "^\\{\"error\":\\{\"code\":\"MEDIA_UNANALYZABLE\",\"message\":\"Asset has no analyzable audio\"\\}\\}\n$");
  // The JSON writer escapes the slash, so the text holds a backslash before it, which the pattern
  // has to escape once for the regex and again for C++.
  EXPECT_EXIT(run(MUError(MUError::Kind::hasProtectedContent, "x"), false), testing::ExitedWithCode(5),
              "\"code\":\"MEDIA_PROTECTED\",\"message\":\"Protected\\\\/DRM media cannot be analyzed\"\\}");
  EXPECT_EXIT(run(MUError(MUError::Kind::other, "modelUnavailable"), false), testing::ExitedWithCode(1),
              "\"code\":\"MEDIA_ANALYSIS_FAILED\",\"message\":\"Session creation failed: modelUnavailable\"");
  EXPECT_EXIT(run(std::nullopt, true), testing::ExitedWithCode(1),
              "\"message\":\"Session creation failed: cannot read the asset\"");
}

TEST(MusicUnderstandingDeathTest, AnalysisFailures) {
  auto asset = anAsset();
  auto run = [&](std::optional<MUError> err, bool foreign) {
    FakeProvider p;
    p.session = new FakeSession;
    p.session->analyzeError = err;
    p.session->throwForeign = foreign;
    runMusicUnderstanding(*asset, kAllSix, p);
  };
  // The same error kind that gives exit 4 when the session is created gives exit 1 here: once a
  // session exists, the failure counts as one of the analysis.
  EXPECT_EXIT(run(MUError(MUError::Kind::invalidAsset, "invalidAsset"), false), testing::ExitedWithCode(1),
              "\"code\":\"MEDIA_ANALYSIS_FAILED\",\"message\":\"Analysis failed: invalidAsset\"");
  EXPECT_EXIT(run(std::nullopt, true), testing::ExitedWithCode(1), "\"message\":\"Analysis failed: the device is busy\"");
}

TEST(MusicUnderstandingDeathTest, TheLinuxProviderIsUnavailable) {
  auto asset = anAsset();
  UnavailableProvider p;
  // The unavailable provider reports through the same path as other creation errors, so the caller
  // gets the usual code and message.
  EXPECT_EXIT(runMusicUnderstanding(*asset, {"loudness"}, p), testing::ExitedWithCode(1),
              "Session creation failed: Music Understanding is not available on this system");
}
