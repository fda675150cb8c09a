#pragma once
// The Music Understanding relay. The framework is a platform interface outside the
// system; here it is an interface (Provider / Session) whose Linux implementation is unavailable,
// exactly as on a host without the framework. The relay maps a session's result to the tool's
// JSON and its failures to the tool's errors; tests drive it with a fake provider.
#include "json/json.h"
#include "media/asset.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovrin::audio::mu {

enum class AnalysisType { loudness, rhythm, structure, pace, key, instrumentActivity };
// "loudness" -> loudness, ...; nullopt for any other name.
std::optional<AnalysisType> analysisTypeNamed(const std::string& name);

// Times are the framework's media times converted to seconds.
struct TimedFloat {          // TimedValue<Float>
  double time = 0;
  float value = 0;
};
struct TimeRange {           // start and duration; the end is start + duration
  double start = 0;
  double duration = 0;
};
template <class T>
struct Ranged {              // RangedValue<T>
  TimeRange range;
  T value{};
};
struct KeySignature {
  std::string tonic;  // rawValue
  std::string mode;   // rawValue
};

struct LoudnessResult {
  TimedFloat integrated;
  TimedFloat peak;
  std::vector<TimedFloat> momentary;
  std::vector<TimedFloat> shortTerm;
};
struct RhythmResult {
  std::optional<float> beatsPerMinute;
  std::vector<double> beats;
  std::vector<double> bars;
};
struct StructureResult {
  std::vector<TimeRange> sections, segments, phrases;
};
struct PaceResult {
  std::vector<Ranged<double>> ranges;
};
struct KeyResult {
  std::vector<Ranged<KeySignature>> ranges;
};
struct InstrumentActivityResult {
  std::map<std::string, std::vector<TimeRange>> ranges;     // instrument rawValue -> ranges
  std::map<std::string, std::vector<TimedFloat>> activity;  // instrument rawValue -> values
};

struct SessionResult {
  std::optional<LoudnessResult> loudness;
  std::optional<RhythmResult> rhythm;
  std::optional<StructureResult> structure;
  std::optional<PaceResult> pace;
  std::optional<KeyResult> key;
  std::optional<InstrumentActivityResult> instrumentActivity;
};

// The framework's own errors. invalidAsset and hasProtectedContent are told apart; every other
// case carries its default textual rendering. Any other exception type is a foreign error whose
// what() stands for the localized description.
struct MUError : std::runtime_error {
  enum class Kind { invalidAsset, hasProtectedContent, other };
  MUError(Kind k, const std::string& text) : std::runtime_error(text), kind(k) {}
  Kind kind;
};

class Session {
 public:
  virtual ~Session() = default;
  // analyze() when `types` is empty (all six), analyze(for:) otherwise. Throws on failure.
  virtual SessionResult analyze(const std::optional<std::set<AnalysisType>>& types) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Creates a session on the asset. Throws MUError (or another exception) on failure.
  virtual std::unique_ptr<Session> createSession(const media::Asset& asset) = 0;
};

// The Linux platform: no Music Understanding framework. checkAvailable() says so, so the driver
// never gets here; if it ever did, session creation fails.
class UnavailableProvider : public Provider {
 public:
  std::unique_ptr<Session> createSession(const media::Asset& asset) override;
};

// Maps a session result to the JSON objects of the contract, in the order loudness, rhythm,
// structure, key, pace, instrumentActivity; an absent member gives no key.
json::Value mapSessionResult(const SessionResult& result);

}  // namespace tovrin::audio::mu

namespace tovrin::audio {

// runMusicUnderstanding(asset:types:): one session, one analysis call for every requested type.
// Every failure ends the process through emitError; nothing is thrown.
json::Value runMusicUnderstanding(const media::Asset& asset, const std::set<std::string>& types, mu::Provider& provider);

}  // namespace tovrin::audio
