#pragma once
// The EdgeTAM models of one command: found in the --models folder (compiled form used in
// place, packages compiled into the per-user cache, see edgetamStore.h), loaded in the order
// asked, and run on named float arrays.
//
// Model interface (inputs float32, dense, row-major; N = number of prompt entries):
//   image_encoder    image [1,3,1024,1024]                     -> top, s0, s1 (passed on)
//   prompt_frame     top, s0, s1, coords [1,N,2], labels [1,N],
//                    mask_input [1,1,256,256], has_mask [1,1]  -> low (>= 65,536), high (>= 1,048,576)
//   memory_attention top, memory [1,5696,64], memory_pos [1,5696,64], key_bias [1,5696] -> pix
//   mask_decoder     pix, s0, s1                               -> high, ptr (>= 256), score (>= 1),
//                                                                 margin (optional, >= 1)
//   first_frame      top, s0, s1, mask [1,1,1024,1024]          -> ptr (>= 256)
//   memory_encoder   top, high [1,1,1024,1024], score [1,1]     -> feats (>= 32,768)
//   mem_pos.f32 (512 x 64) and tpos.f32 (7 x 64): raw little-endian float32 tables.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ml/model.h"

namespace tovrin::mask {

enum class ComputeUnits;

// Minimum element counts of the outputs the tool reads.
constexpr size_t kLowCount = 256 * 256;
constexpr size_t kHighCount = 1024 * 1024;
constexpr size_t kPtrCount = 256;
constexpr size_t kFeatsCount = 512 * 64;

// Model names.
inline const std::string kImageEncoder = "image_encoder";
inline const std::string kPromptFrame = "prompt_frame";
inline const std::string kMemoryAttention = "memory_attention";
inline const std::string kMaskDecoder = "mask_decoder";
inline const std::string kFirstFrame = "first_frame";
inline const std::string kMemoryEncoder = "memory_encoder";

class EdgeTAM {
 public:
  using Inputs = std::map<std::string, ml::Tensor>;
  using Outputs = std::map<std::string, ml::Tensor>;

  // Loads every named model in order (a missing one fails with "mask model <name> is missing
  // from <folder>"), then reads mem_pos.f32 and tpos.f32 (missing or unreadable: empty).
  // Throws MaskHelperError or ml::ModelError. `units` is accepted for the contract; every
  // model runs on the CPU.
  EdgeTAM(const std::string& folder, ComputeUnits units, const std::vector<std::string>& names);
  virtual ~EdgeTAM() = default;

  // One prediction of the named (loaded) model. Throws ml::ModelError on the model's failure
  // and MaskHelperError when `name` was not loaded.
  virtual Outputs run(const std::string& name, const Inputs& inputs);

  const std::vector<float>& memPos() const { return memPos_; }
  const std::vector<float>& tpos() const { return tpos_; }
  bool has(const std::string& name) const { return models_.count(name) > 0; }

 protected:
  // For test doubles that override run().
  EdgeTAM() = default;
  std::vector<float> memPos_;
  std::vector<float> tpos_;

 private:
  std::map<std::string, std::unique_ptr<ml::Model>> models_;
};

// The file's numbers: floor(length / 4) little-endian float32 values. Throws
// std::system_error when the file cannot be read.
std::vector<float> readFloats(const std::string& path);

// Output checks. A missing output (or one shorter than `count` values) fails the command with
// MaskHelperError::failure naming the model and the output; never reads past the end.
const ml::Tensor& requireOutput(const EdgeTAM::Outputs& outputs, const std::string& model,
                                const std::string& output);
std::vector<float> requireValues(const EdgeTAM::Outputs& outputs, const std::string& model,
                                 const std::string& output, size_t count);
// The first value of an optional output (`fallback` when absent or empty).
float firstValueOr(const EdgeTAM::Outputs& outputs, const std::string& output, float fallback);

}  // namespace tovrin::mask
