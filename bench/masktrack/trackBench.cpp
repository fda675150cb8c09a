// Runs the track pipeline with model runners that do no inference (constant outputs of the
// real sizes), so what is timed is the tool's own work: decoding, the model input tensors, the
// memory packing, matte scaling and feathering, H.264 encoding and the report.
//
// Usage: masktrack_bench INPUT OUTPUT SEED START DURATION
// Prints the track result (compact JSON) on standard output.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "edgetamModels.h"
#include "json/json.h"
#include "media/asset.h"
#include "track.h"

using namespace tovrin;
using namespace tovrin::mask;

namespace {

// Outputs of the sizes the tool reads; the decoder's logits are a centred block.
class ConstantModels : public EdgeTAM {
 public:
  ConstantModels() {
    memPos_.assign(512 * 64, 0.01f);
    tpos_.assign(7 * 64, 0.02f);
    high_.assign(1024 * 1024, -8.0f);
    for (int y = 256; y < 768; ++y)
      for (int x = 384; x < 640; ++x) high_[static_cast<size_t>(y) * 1024 + x] = 8.0f;
  }
  Outputs run(const std::string& name, const Inputs&) override {
    const auto small = [] { return ml::Tensor({1, 1}, {0.0f}); };
    if (name == kImageEncoder) return {{"top", small()}, {"s0", small()}, {"s1", small()}};
    if (name == kMemoryAttention) return {{"pix", small()}};
    if (name == kMaskDecoder)
      return {{"high", ml::Tensor({1, 1, 1024, 1024}, high_)},
              {"ptr", ml::Tensor({1, 256}, std::vector<float>(256, 0.5f))},
              {"score", ml::Tensor({1, 1}, {1.0f})},
              {"margin", ml::Tensor({1, 1}, {0.0f})}};
    if (name == kFirstFrame) return {{"ptr", ml::Tensor({1, 256}, std::vector<float>(256, 0.5f))}};
    if (name == kMemoryEncoder) return {{"feats", ml::Tensor({1, 512, 64}, std::vector<float>(512 * 64, 0.1f))}};
    return {{"low", ml::Tensor({1, 1, 256, 256}, std::vector<float>(256 * 256, -1.0f))},
            {"high", ml::Tensor({1, 1, 1024, 1024}, high_)}};
  }

 private:
  std::vector<float> high_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: masktrack_bench INPUT OUTPUT SEED START DURATION\n");
    return 2;
  }
  media::silenceLibraries();
  TrackOptions o;
  o.input = argv[1];
  o.output = argv[2];
  o.seed = argv[3];
  o.start = std::atof(argv[4]);
  o.duration = std::atof(argv[5]);
  o.models = "(no inference)";
  TrackDependencies deps;
  deps.loadModels = [](const std::string&, ComputeUnits, const std::vector<std::string>&) {
    return std::unique_ptr<EdgeTAM>(new ConstantModels());
  };
  deps.person = [](const cv::Mat&) { return std::vector<float>(1024 * 1024, 0.0f); };
  try {
    std::cout << json::compact(trackMaskWith(o, deps)) << "\n";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
