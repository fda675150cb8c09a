// The breath road on ten minutes of mono speech, without the model's own inference (a scripted
// model answers instantly), and the same road with the TorchScript stand-in to show inference.
#include "breathAudio.h"
#include "breaths.h"
#include "speechEnvelope.h"
#include "velminModel.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace tovrin::audio;

namespace {

const std::string kInputs = std::string(TOVRIN_BINARY_DIR) + "/bench-breaths/";

// Scores straight from the feature tensor: the zero-crossing channel minus 0.136, like the
// "noise" stand-in, so the detector finds the bursts and the sources stay healthy.
class ZcrModel : public BreathModel {
 public:
  explicit ZcrModel(float shift) : shift_(shift) {}
  std::optional<std::vector<float>> predict(const std::vector<float>& f) override {
    const size_t zcr = 2 * 128 * 2001;
    std::vector<float> s(2001);
    for (size_t t = 0; t < s.size(); ++t) s[t] = f[zcr + t] - shift_;
    return s;
  }

 private:
  float shift_;
};

void runRoad(benchmark::State& state, const std::string& file, std::function<std::unique_ptr<BreathModel>()> model) {
  auto asset = tovrin::media::Asset::open(kInputs + file);
  double inference = 0, events = 0, stages = 0;
  for (auto _ : state) {
    auto result = runBreathAnalysis(*asset, std::nullopt, std::nullopt,
                                    [&] { return std::make_unique<VelminDetector>(model()); });
    inference = result["processing"]["inferenceSeconds"].get<double>();
    events = result["eventCount"].get<double>();
    stages = static_cast<double>(result["sources"][0]["stages"].size());
    benchmark::DoNotOptimize(result);
  }
  state.counters["audioSeconds"] = 600;
  state.counters["inferenceSeconds"] = inference;
  state.counters["events"] = events;
  state.counters["stages"] = stages;
}

// Healthy raw result: decode, resample, features, detection, merge.
void BM_BreathRoad_Raw(benchmark::State& state) {
  runRoad(state, "long-48k.wav", [] { return std::make_unique<ZcrModel>(0.136f); });
}
// Every frame scored as breath: the raw result is unhealthy, so the source is conditioned,
// detected again and passed through the level and shape gates (the longest road).
void BM_BreathRoad_Conditioned(benchmark::State& state) {
  runRoad(state, "long-48k.wav", [] { return std::make_unique<ZcrModel>(-1.0f); });
}
// Silence and noise in turns, every frame scored as breath: the level gate keeps half the
// recording, so the shape gate runs too (three stages).
void BM_BreathRoad_ThreeStages(benchmark::State& state) {
  runRoad(state, "long-gated.wav", [] { return std::make_unique<ZcrModel>(-1.0f); });
}
// The same healthy road with the TorchScript stand-in; inferenceSeconds is its model time.
void BM_BreathRoad_TorchStandIn(benchmark::State& state) {
  runRoad(state, "long-48k.wav", [] {
    return loadTorchBreathModel(std::string(TOVRIN_BINARY_DIR) + "/models/velmin-noise/Velmin20s.mlmodelc");
  });
}

}  // namespace

BENCHMARK(BM_BreathRoad_Raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BreathRoad_Conditioned)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BreathRoad_ThreeStages)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BreathRoad_TorchStandIn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK_MAIN();
