// Music Understanding relay.
#include "musicUnderstanding.h"

#include "contract.h"

#include <cmath>

namespace tovrin::audio::mu {
namespace {

// Turns one analysis session's result into the tool's JSON, and its failures into the tool's error
// exits. runMusicUnderstanding drives the path: requested names become analysis types, the
// provider makes a session, the session runs one analysis, and mapSessionResult builds the output.
// The small helpers below share the value rules: levels and rates go through number, which can
// give null, while times go through tovrinTime, which can throw. That throw is caught only in
// runMusicUnderstanding.
constexpr const char* kProvider = "apple-music-understanding";

// V: a number, or null when not finite. A float is widened to double without rounding.
json::Value number(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(nullptr); }
// Widening keeps the float's exact value, so 0.1f is written as about 0.10000000149, not 0.1.
json::Value number(float v) { return number(static_cast<double>(v)); }

// The end is computed here, since the session gives only start and duration: start 1.5 and
// duration 2 give end 3.5.
json::Value rangeObject(const TimeRange& r) {
  return {{"start", tovrinTime(r.start)}, {"end", tovrinTime(r.start + r.duration)}};
}

// A non-finite value becomes null and its entry stays, so the array keeps one entry per input
// sample.
json::Value timedArray(const std::vector<TimedFloat>& values) {
  json::Value a = json::Value::array();
  for (const auto& v : values) a.push_back({{"time", tovrinTime(v.time)}, {"value", number(v.value)}});
  return a;
}

// Starting from an explicit array makes an empty input come out as [], not null.
json::Value rangeArray(const std::vector<TimeRange>& ranges) {
  json::Value a = json::Value::array();
  for (const auto& r : ranges) a.push_back(rangeObject(r));
  return a;
}

json::Value timeArray(const std::vector<double>& times) {
  json::Value a = json::Value::array();
  for (double t : times) a.push_back(tovrinTime(t));
  return a;
}

}  // namespace

// The match is exact and case-sensitive: "Rhythm" gives nullopt, and runMusicUnderstanding then
// skips it.
std::optional<AnalysisType> analysisTypeNamed(const std::string& name) {
  if (name == "loudness") return AnalysisType::loudness;
  if (name == "rhythm") return AnalysisType::rhythm;
  if (name == "structure") return AnalysisType::structure;
  if (name == "pace") return AnalysisType::pace;
  if (name == "key") return AnalysisType::key;
  if (name == "instrumentActivity") return AnalysisType::instrumentActivity;
  return std::nullopt;
}

// Kind other makes runMusicUnderstanding report a failed analysis, not unanalyzable or protected
// media.
std::unique_ptr<Session> UnavailableProvider::createSession(const media::Asset&) {
  throw MUError(MUError::Kind::other, "Music Understanding is not available on this system");
}

// Blocks follow what the session returned, not what was requested.
json::Value mapSessionResult(const SessionResult& r) {
  json::Value out = json::Value::object();
  if (r.loudness) {
    const auto& l = *r.loudness;
    // Only the values of integrated and peak are written; their times are dropped.
    out["loudness"] = {{"provider", kProvider},
                       {"integratedLufs", number(l.integrated.value)},
                       {"peakDb", number(l.peak.value)},
                       {"momentary", timedArray(l.momentary)},
                       {"shortTerm", timedArray(l.shortTerm)}};
  }
  if (r.rhythm) {
    const auto& h = *r.rhythm;
    // A null bpm means either that no tempo was given or that it was not finite.
    out["rhythm"] = {{"provider", kProvider},
                     {"bpm", h.beatsPerMinute ? number(*h.beatsPerMinute) : json::Value(nullptr)},
                     {"beats", timeArray(h.beats)},
                     {"bars", timeArray(h.bars)}};
  }
  if (r.structure) {
    const auto& s = *r.structure;
    out["structure"] = {{"provider", kProvider},
                        {"sections", rangeArray(s.sections)},
                        {"segments", rangeArray(s.segments)},
                        {"phrases", rangeArray(s.phrases)}};
  }
  if (r.key) {
    json::Value ranges = json::Value::array();
    for (const auto& k : r.key->ranges) {
      // The range's own object is extended, so start, end, tonic and mode sit side by side.
      json::Value o = rangeObject(k.range);
      o["tonic"] = k.value.tonic;
      o["mode"] = k.value.mode;
      ranges.push_back(o);
    }
    out["key"] = {{"provider", kProvider}, {"ranges", ranges}};
  }
  if (r.pace) {
    json::Value ranges = json::Value::array();
    for (const auto& p : r.pace->ranges) {
      json::Value o = rangeObject(p.range);
      o["eventsPerMinute"] = number(p.value);
      ranges.push_back(o);
    }
    out["pace"] = {{"provider", kProvider}, {"ranges", ranges}};
  }
  if (r.instrumentActivity) {
    // Two maps are merged by instrument name. An instrument found in only one of them gets only
    // that map's key.
    json::Value instruments = json::Value::object();
    for (const auto& [name, ranges] : r.instrumentActivity->ranges) {
      if (!instruments.contains(name)) instruments[name] = json::Value::object();
      instruments[name]["activeRanges"] = rangeArray(ranges);
    }
    for (const auto& [name, values] : r.instrumentActivity->activity) {
      // Creating the object only when absent keeps the activeRanges set by the first loop.
      if (!instruments.contains(name)) instruments[name] = json::Value::object();
      instruments[name]["activity"] = timedArray(values);
    }
    out["instrumentActivity"] = {{"provider", kProvider}, {"instruments", instruments}};
  }
  return out;
}

}  // namespace tovrin::audio::mu

namespace tovrin::audio {

json::Value runMusicUnderstanding(const media::Asset& asset, const std::set<std::string>& types,
                                  mu::Provider& provider) {
  // 1. Names to analysis types; other names are skipped.
  std::set<mu::AnalysisType> wanted;
  // The set drops duplicates, so its size counts distinct known types.
  for (const auto& t : types)
    if (auto at = mu::analysisTypeNamed(t)) wanted.insert(*at);

  // 2. One session.
  std::unique_ptr<mu::Session> session;
  try {
    session = provider.createSession(asset);
  } catch (const mu::MUError& e) {
    // These checks need no else, because emitError never returns. This handler must stay ahead of
    // the std::exception one: MUError derives from it, and its kind would be lost there.
    if (e.kind == mu::MUError::Kind::invalidAsset)
      emitError("MEDIA_UNANALYZABLE", "Asset has no analyzable audio", ExitCode::unanalyzable);
    if (e.kind == mu::MUError::Kind::hasProtectedContent)
      emitError("MEDIA_PROTECTED", "Protected/DRM media cannot be analyzed", ExitCode::protectedMedia);
    emitError("MEDIA_ANALYSIS_FAILED", std::string("Session creation failed: ") + e.what(), ExitCode::failed);
  } catch (const std::exception& e) {
    emitError("MEDIA_ANALYSIS_FAILED", std::string("Session creation failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("MEDIA_ANALYSIS_FAILED", "Session creation failed: unknown error", ExitCode::failed);
  }
  // A provider may return null without throwing; this stops it before the dereference below.
  if (!session) emitError("MEDIA_ANALYSIS_FAILED", "Session creation failed: no session", ExitCode::failed);

  // 3. One analysis call: without a type list when all six are requested.
  mu::SessionResult result;
  try {
    std::optional<std::set<mu::AnalysisType>> list;
    // Six is the number of AnalysisType values and must change with the enum. With no known name,
    // the list is present but empty, which differs from nullopt.
    if (wanted.size() != 6) list = wanted;
    result = session->analyze(list);
  } catch (const std::exception& e) {
    // An MUError thrown here is not sorted by kind; it ends as a plain failure.
    emitError("MEDIA_ANALYSIS_FAILED", std::string("Analysis failed: ") + e.what(), ExitCode::failed);
  } catch (...) {
    emitError("MEDIA_ANALYSIS_FAILED", "Analysis failed: unknown error", ExitCode::failed);
  }

  // 4-6. Map what the framework returned.
  try {
    // One time that throws discards the whole result, including blocks already mapped.
    return mu::mapSessionResult(result);
  } catch (const std::exception& e) {
    // A time the media time object cannot hold (the contract leaves it open): a failed analysis.
    emitError("MEDIA_ANALYSIS_FAILED", std::string("Analysis failed: ") + e.what(), ExitCode::failed);
  }
}

}  // namespace tovrin::audio
