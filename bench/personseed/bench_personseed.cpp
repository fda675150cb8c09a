// The person seed on a frame of a 1080p H.264 clip, against an ffmpeg frame grab.
//
//  FfmpegFrame            `ffmpeg -ss 1 -i FILE -frames:v 1 OUT.png`, the yardstick (a process).
//  SeedNetworkCloseUp     `tovrin-mask-helper seed --person` on the close-up with the networks
//                         installed beside the tool (a process: the networks' loading included).
//  SeedNetworkFigures     the same on a wide shot where the detector finds two people: one
//                         crop pass around each.
//  SeedFallbackCloseUp    `seed --person` with a copy of the tool that has no networks beside it
//  SeedFallbackFigures    (detector + GrabCut), on the close-up (nobody found: the detector
//                         alone) and on the wide shot (GrabCut on each of the two people).
//  Detect                 the people detector alone on the wide 1080p frame (in process).
//  NetworkFullFrame       the close-up: detector + one landscape-network pass, networks loaded
//                         (in process).
//  NetworkCrop            one crop pass around the wide shot's person (in process).
// Targets: SeedNetwork* <= 2 x FfmpegFrame; SeedFallback* <= 1 s.
#include "../quietRun.h"
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "personEngine.h"
#include "seed.h"
#include "vision/person.h"

extern char** environ;

namespace {

const std::string kCloseUp = std::string(TOVRIN_FIXTURE_DIR) + "/person-closeup.mp4";
const std::string kWide = std::string(TOVRIN_FIXTURE_DIR) + "/person-street.mp4";
const std::string kFigures = std::string(TOVRIN_FIXTURE_DIR) + "/person-figures.mp4";
const std::string kOut = "/tmp/tovrin-bench-personseed";

// A copy of the tool in a folder without the networks: it runs the fallback.
const std::string& fallbackTool() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    fs::path dir = kOut + "-fallback";
    fs::create_directories(dir);
    fs::copy_file(TOVRIN_MASK_TOOL, dir / "tovrin-mask-helper", fs::copy_options::overwrite_existing);
    return (dir / "tovrin-mask-helper").string();
  }();
  return path;
}

bool networkInstalled() {
  return std::filesystem::exists(std::filesystem::path(TOVRIN_MASK_TOOL).parent_path() /
                                 tovrin::mask::kResourceBundleName / tovrin::vision::kSquareNetwork);
}

void seedProcess(benchmark::State& state, const std::string& tool, const std::string& clip,
                 const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args{tool, "seed", "--input", clip, "--time", "1", "--output",
                                kOut + "-seed.png", "--models", "/nonexistent", "--person"};
  args.insert(args.end(), extra.begin(), extra.end());
  for (auto _ : state)
    if (runProcess(args) != 0) state.SkipWithError("tool failed");
}

void FfmpegFrame(benchmark::State& state) {
  for (auto _ : state)
    if (runProcess({"ffmpeg", "-y", "-loglevel", "error", "-ss", "1", "-i", kCloseUp, "-frames:v",
                    "1", kOut + "-ffmpeg.png"}) != 0)
      state.SkipWithError("ffmpeg failed");
}

void SeedNetworkCloseUp(benchmark::State& state) {
  if (!networkInstalled()) return state.SkipWithError("networks not installed (scripts/setup)");
  seedProcess(state, TOVRIN_MASK_TOOL, kCloseUp, {});
}

void SeedNetworkFigures(benchmark::State& state) {
  if (!networkInstalled()) return state.SkipWithError("networks not installed (scripts/setup)");
  seedProcess(state, TOVRIN_MASK_TOOL, kFigures, {});
}

void SeedFallbackCloseUp(benchmark::State& state) { seedProcess(state, fallbackTool(), kCloseUp, {}); }

void SeedFallbackFigures(benchmark::State& state) { seedProcess(state, fallbackTool(), kFigures, {}); }

void Detect(benchmark::State& state) {
  cv::Mat frame = tovrin::mask::readSeedFrame(kFigures, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(tovrin::vision::detectPeople(frame));
}

void NetworkFullFrame(benchmark::State& state) {
  if (!networkInstalled()) return state.SkipWithError("networks not installed (scripts/setup)");
  cv::Mat frame = tovrin::mask::readSeedFrame(kCloseUp, 1.0);
  tovrin::vision::PersonSegmenter s(tovrin::mask::personModelFolder());
  s.segment(frame);  // loads the networks
  for (auto _ : state) benchmark::DoNotOptimize(s.segment(frame));
}

void NetworkCrop(benchmark::State& state) {
  if (!networkInstalled()) return state.SkipWithError("networks not installed (scripts/setup)");
  cv::Mat frame = tovrin::mask::readSeedFrame(kWide, 1.0);
  tovrin::vision::PersonSegmenter s(tovrin::mask::personModelFolder());
  std::vector<cv::Rect> box{cv::Rect(384, 680, 230, 238)};
  s.segment(frame, box);
  for (auto _ : state) benchmark::DoNotOptimize(s.segment(frame, box));
}

}  // namespace

BENCHMARK(FfmpegFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedNetworkCloseUp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedNetworkFigures)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedFallbackCloseUp)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(SeedFallbackFigures)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(Detect)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(NetworkFullFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(NetworkCrop)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
