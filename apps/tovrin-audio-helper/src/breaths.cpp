/*
 * Turns a media range into one JSON result of breath candidates. Each decoded source is first
 * scanned as it is, and its events are kept if they pass the health test. Otherwise the audio is
 * conditioned and scanned once more, and those events go through the level gate and, if that
 * result is still unhealthy, through the shape gate. The chosen events of the sources are pooled
 * and merged in sample time. The range start is added only when the final event list is written.
 */
#include "breaths.h"

#include "breathAudio.h"
#include "breathConditioning.h"
#include "breathGate.h"
#include "breathTypes.h"
#include "contract.h"
#include "velminModel.h"

#include <chrono>
#include <cmath>

namespace tovrin::audio {
namespace {

// Decoding, conditioning and both gates take their rate from here, while the "sampleRate" in the
// result's model block is a separate literal that has to be kept equal.
constexpr int kBreathSampleRate = 16000;
// With this gap, a candidate ending at 1.00 s is joined by one starting at 1.02 s, but not by one
// starting at 1.05 s.
constexpr double kMergeGapSeconds = 0.03;

const char* const kGuidance =
    "Breath candidates are supporting audio evidence, not definitive proof of a breath. Brief "
    "paper, mouth, clothing, room, or other breath-like noises can appear. Use transcript and "
    "timeline context, protect speech and boundary phonemes, and never remove audio solely "
    "because it appears here.";

}  // namespace

json::Value runBreathAnalysis(const media::Asset& asset, std::optional<double> startSeconds,
                              std::optional<double> endSeconds) {
  // A factory is passed instead of a finished detector, so the model is not created before
  // decoding has succeeded.
  return runBreathAnalysis(asset, startSeconds, endSeconds, [] { return VelminDetector::fromBundle(); });
}

json::Value runBreathAnalysis(const media::Asset& asset, std::optional<double> startSeconds,
                              std::optional<double> endSeconds, const VelminDetectorFactory& makeDetector) {
  const auto t0 = std::chrono::steady_clock::now();
  // Decoding stays ahead of makeDetector so that a bad range or a missing track ends the run
  // before the cost of a detector is paid.
  DecodedBreathAudio decoded = decodeBreathAudioSources(asset, kBreathSampleRate, startSeconds, endSeconds);
  std::unique_ptr<VelminDetector> detector = makeDetector();

  const double analyzedSeconds = decoded.analyzedSeconds;
  double inferenceSeconds = 0;
  std::vector<VelminEvent> runEvents;
  json::Value sources = json::Value::array();
  for (const auto& source : decoded.sources) {
    json::Value stages = json::Value::array();
    json::Value report = json::Value::object();
    report["id"] = source.id;

    const VelminDetection raw = detector->detect(source.samples);
    inferenceSeconds += raw.inferenceSeconds;
    // The health of each stage is measured against the same analysed length, which makes the
    // stages of different sources comparable.
    const BreathHealth rawHealth = breathHealth(raw.events, analyzedSeconds);
    stages.push_back(breathStageReport("raw", rawHealth, std::nullopt));

    std::vector<VelminEvent> events;
    std::string selected;
    // A healthy raw result costs one inference and leaves a report with a single stage and no
    // "conditioning" key.
    if (rawHealth.healthy) {
      selected = "raw";
      events = raw.events;
    } else {
      ConditionedBreathAudio conditioned = conditionBreathDetectionAudio(source.samples, kBreathSampleRate);
      // This is the last inference for the source: both gates below work on these events, so a
      // source is scanned at most twice.
      const VelminDetection cond = detector->detect(conditioned.samples);
      inferenceSeconds += cond.inferenceSeconds;
      const GatedBreathEvents level = gateBreathEvents(cond.events, conditioned.samples, kBreathSampleRate, false);
      const BreathHealth levelHealth = breathHealth(level.events, analyzedSeconds);
      stages.push_back(breathStageReport("level", levelHealth, level.thresholds));
      if (levelHealth.healthy) {
        selected = "level";
        events = level.events;
      } else {
        // The shape gate starts again from the ungated events, not from what the level gate left
        // over.
        const GatedBreathEvents shape = gateBreathEvents(cond.events, conditioned.samples, kBreathSampleRate, true);
        const BreathHealth shapeHealth = breathHealth(shape.events, analyzedSeconds);
        stages.push_back(breathStageReport("shape", shapeHealth, shape.thresholds));
        // Shape is the final fallback. Its health goes into the stage report but does not affect
        // the choice, so its events are used even when they are unhealthy.
        selected = "shape";
        events = shape.events;
      }
      report["conditioning"] = std::move(conditioned.report);
    }
    report["selectedStage"] = selected;
    report["stages"] = std::move(stages);
    // Counted before the merge across sources, so these counts can add up to more than the
    // top-level one: the same breath in two sources gives 1 and 1 here, but 1 there.
    report["eventCount"] = static_cast<int64_t>(events.size());
    runEvents.insert(runEvents.end(), events.begin(), events.end());
    sources.push_back(std::move(report));
  }

  const std::vector<VelminEvent> merged = mergeVelminEvents(std::move(runEvents), kMergeGapSeconds);
  // The decoded samples begin at the range start: the reader places a late-starting track on the
  // timeline with leading silence, so this one offset holds for every source.
  const double offset = (startSeconds && *startSeconds >= 0) ? *startSeconds : 0.0;

  json::Value eventList = json::Value::array();
  double totalCandidateSeconds = 0;
  for (const auto& e : merged) {
    // With a range start of 12.5, a candidate at 0.4 to 0.7 s is reported at 12.9 to 13.2 s.
    const double start = e.startSeconds + offset, end = e.endSeconds + offset;
    // Summed over the merged list, so a breath found in several sources adds its length once.
    totalCandidateSeconds += e.endSeconds - e.startSeconds;
    json::Value ev = json::Value::object();
    ev["start"] = tovrinTime(start);
    ev["end"] = tovrinTime(end);
    ev["durationSeconds"] = end - start;
    ev["scorePeak"] = e.scorePeak;
    ev["scoreThreshold"] = kVelminScoreThreshold;
    // A peak of 0.128 against the threshold of 0.064 gives a ratio of 2.
    ev["scoreRatio"] = e.scorePeak / kVelminScoreThreshold;
    eventList.push_back(std::move(ev));
  }

  json::Value result = json::Value::object();
  result["provider"] = "velmin-adaptive-coreml";
  result["classification"] = "breath-candidates";
  result["guidance"] = kGuidance;
  result["method"] =
      "Velmin neural breath detection with adaptive recording-specific conditioning and guarded post-gates";
  result["model"] = {{"id", "Velmin-en"},        {"runtime", "Core ML"},      {"sampleRate", 16000},
                     {"chunkSeconds", 20.0},     {"overlapSeconds", 2.0},     {"frameSeconds", 0.01}};
  result["adaptation"] = {{"quietBlockQuantile", 0.2},
                          {"noiseFrameQuantile", 0.99},
                          {"outlierShareThreshold", 0.25},
                          {"coverageShareThreshold", 0.25}};
  result["sources"] = std::move(sources);
  // Covers decoding, creating the detector and building the event list as well as inference,
  // whereas inferenceSeconds adds up only what the detector reported for its passes.
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  result["processing"] = {{"analyzedSeconds", analyzedSeconds},
                          {"elapsedSeconds", elapsed},
                          {"inferenceSeconds", inferenceSeconds},
                          {"decodedSourceCount", decoded.decodedSourceCount},
                          {"distinctSourceCount", static_cast<int64_t>(decoded.sources.size())}};
  result["eventCount"] = static_cast<int64_t>(merged.size());
  result["totalCandidateSeconds"] = totalCandidateSeconds;
  result["events"] = std::move(eventList);
  return result;
}

}  // namespace tovrin::audio
