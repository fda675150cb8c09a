// The seed command on a frame of a 1080p H.264 clip.
//
//  FfmpegFrame       `ffmpeg -ss T -i FILE -frames:v 1 OUT.png`, the yardstick (a process).
//  ToolStartup       `tovrin-mask-helper --check` (a process): the tool's own start-up.
//  SeedWithoutModels seedFrame() with an EdgeTAM engine that answers at once: frame read,
//                    model input, merge, threshold, PNG write (in process).
//  SeedProcessNoModel `tovrin-mask-helper seed --add` (a process, no model runs): the whole
//                    command road without inference, as the caller sees it.
//  SeedProcessWithModels `tovrin-mask-helper seed --box` with the stand-in models (a process):
//                    everything, libtorch's start-up included.
//  PromptInference   the EdgeTAM engine alone with the stand-in models: libtorch start-up
//                    (first iteration), model loading, encoder and two decoder passes.
// Target: SeedProcessNoModel <= FfmpegFrame + 100 ms.
#include "../quietRun.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "conversions.h"
#include "prompts.h"
#include "seed.h"

extern char** environ;

namespace {

const std::string kClip = std::string(TOVRIN_FIXTURE_DIR) + "/mask-hd.mov";
const std::string kModels = std::string(TOVRIN_MODEL_DIR) + "/edgetam";
const std::string kOut = "/tmp/tovrin-bench-maskseed";
constexpr double kTime = 1.0;

void FfmpegFrame(benchmark::State& state) {
  for (auto _ : state)
    if (runProcess({"ffmpeg", "-y", "-loglevel", "error", "-ss", "1", "-i", kClip, "-frames:v", "1",
                    kOut + "-ffmpeg.png"}) != 0)
      state.SkipWithError("ffmpeg failed");
}

void ToolStartup(benchmark::State& state) {
  for (auto _ : state)
    if (runProcess({TOVRIN_MASK_TOOL, "--check"}) != 0) state.SkipWithError("tool failed");
}

void SeedProcessNoModel(benchmark::State& state) {
  // A previous seed to merge: the road reads the frame, merges, thresholds and writes.
  std::string earlier = kOut + "-earlier.png";
  cv::Mat m(1080, 1920, CV_8U, cv::Scalar(0));
  m(cv::Rect(800, 380, 320, 320)).setTo(255);
  std::string bytes = tovrin::mask::encodeGreyPng(m);
  FILE* f = std::fopen(earlier.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  for (auto _ : state)
    if (runProcess({TOVRIN_MASK_TOOL, "seed", "--input", kClip, "--time", "1", "--output",
                    kOut + "-seed.png", "--models", kModels, "--add", earlier}) != 0)
      state.SkipWithError("tool failed");
}

void SeedProcessWithModels(benchmark::State& state) {
  for (auto _ : state)
    if (runProcess({TOVRIN_MASK_TOOL, "seed", "--input", kClip, "--time", "1", "--output",
                    kOut + "-seed.png", "--models", kModels, "--box", "0.4,0.33,0.2,0.33"}) != 0)
      state.SkipWithError("tool failed");
}

void SeedWithoutModels(benchmark::State& state) {
  tovrin::mask::SeedEngines engines = tovrin::mask::platformSeedEngines();
  engines.edgetam = [](const cv::Mat& frame, const tovrin::mask::SeedPrompt&, const std::string&) {
    // Everything the real engine does apart from the models: the model input tensor.
    auto input = tovrin::mask::modelInput(frame);
    benchmark::DoNotOptimize(input.data.data());
    cv::Mat mask(1024, 1024, CV_8U, cv::Scalar(0));
    mask(cv::Rect(426, 360, 171, 304)).setTo(255);
    return mask;
  };
  tovrin::mask::SeedOptions o;
  o.input = kClip;
  o.time = kTime;
  o.output = kOut + "-seed.png";
  o.models = kModels;
  o.prompt.box = tovrin::mask::PromptBox{0.4, 0.33, 0.2, 0.33};
  for (auto _ : state) benchmark::DoNotOptimize(tovrin::mask::seedFrame(o, engines));
}

void PromptInference(benchmark::State& state) {
  setenv("HOME", "/tmp", 0);
  cv::Mat frame = tovrin::mask::readSeedFrame(kClip, kTime);
  tovrin::mask::SeedPrompt p;
  p.box = tovrin::mask::PromptBox{0.4, 0.33, 0.2, 0.33};
  for (auto _ : state) benchmark::DoNotOptimize(tovrin::mask::edgetamPromptMask(frame, p, kModels));
}

}  // namespace

BENCHMARK(FfmpegFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(ToolStartup)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedProcessNoModel)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedProcessWithModels)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(SeedWithoutModels)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(PromptInference)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
