#pragma once
// The Velmin breath detector: finds and loads the bundled model, runs it on 20 s chunks of a
// 16 kHz mono recording and turns runs of high per-frame scores (one per 10 ms) into candidates.
#include "breathTypes.h"
#include "velminFeatures.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovrin::audio {

// One model prediction: the [1,3,128,2001] features in, the flat "var_2084" scores out, or
// nothing when the model gives no such output. Throws on a failed prediction.
class BreathModel {
 public:
  virtual ~BreathModel() = default;
  virtual std::optional<std::vector<float>> predict(const std::vector<float>& features) = 0;
};

// The TorchScript model file "<bundle resource>/model.pt". Throws ml::ModelError on load failure.
std::unique_ptr<BreathModel> loadTorchBreathModel(const std::string& modelFolder);

struct VelminDetection {
  std::vector<VelminEvent> events;
  double inferenceSeconds = 0;
};

class VelminDetector {
 public:
  static constexpr int chunkSamples = 320000;   // 20 s
  static constexpr int chunkStep = 288000;      // 18 s, so chunks overlap by 2 s
  static constexpr int minimumChunk = 8000;     // 0.5 s

  // The product's detector: the bundled "Velmin20s.mlmodelc". A missing model ends the process
  // with MEDIA_ANALYSIS_UNAVAILABLE; a model that fails to load throws.
  static std::unique_ptr<VelminDetector> fromBundle();
  // The detector with the model file found in `bundle` (same rules; for tests and tools).
  static std::unique_ptr<VelminDetector> fromBundleFolder(const std::optional<std::string>& bundle);

  explicit VelminDetector(std::unique_ptr<BreathModel> model);

  // Ends the process with MEDIA_ANALYSIS_FAILED when the model gives no "var_2084" output.
  VelminDetection detect(const std::vector<float>& samples);

 private:
  std::unique_ptr<BreathModel> model_;
  VelminFeatureExtractor features_;
};

// Runs of scores > 0.064 over frames 0..frames-1 (closed at the end), of at least 21 frames,
// as events [offset + a*0.01, offset + (j-1)*0.01] with the run's peak score.
std::vector<VelminEvent> velminScoreRuns(const std::vector<float>& scores, size_t frames, double offsetSeconds);

}  // namespace tovrin::audio
