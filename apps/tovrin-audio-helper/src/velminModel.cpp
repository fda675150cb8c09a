/*
 * Finds events in 16 kHz samples by running a model over successive chunks. detect cuts and
 * zero-pads each chunk, has features_ build the tensor, gets one score per 10 ms frame from
 * predict, and passes the scores to velminScoreRuns, which returns the long enough runs above the
 * threshold in file time. The events of all chunks are merged at the end. The model behind predict
 * is replaceable: the bundle loaders supply TorchBreathModel, while the constructor takes any
 * BreathModel.
 */
#include "velminModel.h"

#include "contract.h"
#include "ml/model.h"
#include "resource_bundle_accessor.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tovrin::audio {
namespace {

constexpr const char* kInputName = "breath_features";
constexpr const char* kOutputName = "var_2084";

class TorchBreathModel : public BreathModel {
 public:
  explicit TorchBreathModel(std::unique_ptr<ml::Model> model) : model_(std::move(model)) {}
  // An output missing from the result gives nullopt, which detect reports as a failure. The
  // tensor's shape calls for 3 * 128 * 2001 values in features.
  std::optional<std::vector<float>> predict(const std::vector<float>& features) override {
    std::map<std::string, ml::Tensor> inputs;
    inputs.emplace(kInputName, ml::Tensor({1, 3, VelminFeatureExtractor::melCount,
                                           VelminFeatureExtractor::frameCount}, features));
    auto outputs = model_->run(inputs, {kOutputName});
    auto it = outputs.find(kOutputName);
    if (it == outputs.end()) return std::nullopt;
    return std::move(it->second.data);
  }

 private:
  std::unique_ptr<ml::Model> model_;
};

}  // namespace

std::unique_ptr<BreathModel> loadTorchBreathModel(const std::string& modelFolder) {
  return std::make_unique<TorchBreathModel>(ml::Model::load(modelFolder + "/model.pt"));
}

std::unique_ptr<VelminDetector> VelminDetector::fromBundle() { return fromBundleFolder(resourceBundle()); }

std::unique_ptr<VelminDetector> VelminDetector::fromBundleFolder(const std::optional<std::string>& bundle) {
  std::optional<std::string> folder;
  if (bundle) folder = bundleResource(*bundle, "Velmin20s", "mlmodelc");
  // emitError ends the process, so folder holds a value when it is dereferenced below.
  if (!folder)
    emitError("MEDIA_ANALYSIS_UNAVAILABLE", "Bundled Velmin model is missing", ExitCode::unavailable);
  return std::make_unique<VelminDetector>(loadTorchBreathModel(*folder));
}

VelminDetector::VelminDetector(std::unique_ptr<BreathModel> model) : model_(std::move(model)) {}

std::vector<VelminEvent> velminScoreRuns(const std::vector<float>& scores, size_t frames, double offset) {
  std::vector<VelminEvent> events;
  frames = std::min(frames, scores.size());
  bool open = false;
  size_t start = 0;
  double peak = 0;
  // Runs one step past the last frame so that a run still open there is closed.
  for (size_t j = 0; j <= frames; ++j) {
    const double s = j < frames ? static_cast<double>(scores[j]) : 0.0;
    const bool above = j < frames && s > kVelminScoreThreshold;
    if (above) {
      if (!open) {
        open = true;
        start = j;
        peak = s;
      } else if (s >= peak) {
        peak = s;
      }
    } else if (open) {
      open = false;
      // A run needs 21 frames, 0.20 s from first to last: frames 100 to 120 close at j = 121 and
      // give offset + 1.00 to offset + 1.20.
      if (j - start >= 21)
        events.push_back({offset + double(start) * 0.01, offset + double(j - 1) * 0.01, peak});
    }
  }
  return events;
}

VelminDetection VelminDetector::detect(const std::vector<float>& samples) {
  VelminDetection result;
  const auto n = static_cast<int64_t>(samples.size());
  if (n == 0) return result;
  std::vector<VelminEvent> all;
  std::vector<float> chunk(chunkSamples);
  for (int64_t s = 0;;) {
    const int64_t L = std::min<int64_t>(s + chunkSamples, n) - s;
    // A remainder shorter than minimumChunk is not analysed, so a recording that short yields no
    // events.
    if (L < minimumChunk) break;
    // Clears the previous chunk's samples, which a shorter last chunk would not overwrite.
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    std::copy(samples.begin() + s, samples.begin() + s + L, chunk.begin());
    const auto features = features_.extract(chunk);
    const auto t0 = std::chrono::steady_clock::now();
    auto scores = model_->predict(features);
    const auto t1 = std::chrono::steady_clock::now();
    result.inferenceSeconds += std::chrono::duration<double>(t1 - t0).count();
    if (!scores)
      emitError("MEDIA_ANALYSIS_FAILED", "Velmin produced no prediction output", ExitCode::failed);
    // Leaves out scores that lie in the zero padding: L = 16000 keeps at most 101 frames, L =
    // 320000 up to 2001.
    const auto frames = std::min<size_t>(static_cast<size_t>((L + 159) / 160 + 1), scores->size());
    const auto events = velminScoreRuns(*scores, frames, double(s) / 16000.0);
    all.insert(all.end(), events.begin(), events.end());
    if (s + chunkSamples < n && s + chunkStep < n)
      s += chunkStep;
    else
      break;
  }
  result.events = mergeVelminEvents(std::move(all), 0.03);
  return result;
}

}  // namespace tovrin::audio
