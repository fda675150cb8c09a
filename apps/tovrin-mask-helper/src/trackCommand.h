#pragma once
// The `track` command as the command line hands it over: parsed options and the decoded
// corrections file. main.cpp validates everything below before calling trackMask(), and reads
// and decodes the corrections file before any model is loaded.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "prompts.h"

namespace tovrin::mask {

// --units: "ane" -> cpuAndNeuralEngine, "cpu" -> cpuOnly, "all" -> all, anything else
// (default "gpu") -> cpuAndGPU. Every value runs on the CPU here; kept for the contract.
enum class ComputeUnits { cpuAndNeuralEngine, cpuOnly, all, cpuAndGPU };
ComputeUnits computeUnitsFrom(const std::string& text);

// One user correction: at source time `time` (seconds), include and exclude points in
// fractions of the frame from its top-left corner.
struct MaskCorrection {
  double time = 0;
  std::vector<PromptPoint> include;
  std::vector<PromptPoint> exclude;
};

// Decodes a corrections file's text: a JSON array of objects with "time" (number, required)
// and optional "include"/"exclude" (null or arrays of arrays of >= 2 numbers; first x, then y;
// further numbers ignored). Other members are ignored. All numbers are finite. Throws
// std::runtime_error whose what() is the description printed to the caller.
std::vector<MaskCorrection> decodeCorrections(const std::string& text);

struct TrackOptions {
  std::string input;     // absolute path of the video
  std::string output;    // absolute path of the matte movie
  double start = 0;      // finite
  double duration = 0;   // finite
  std::string seed;      // absolute path of the seed mask PNG
  std::string models;    // absolute path of the model folder
  ComputeUnits units = ComputeUnits::cpuAndGPU;
  std::optional<double> anchorEvery;     // seconds; finite when present
  std::optional<std::string> preview;    // absolute path of the preview sheet
  // --preview-count as given (12 when absent or not a whole number). Not bounded here: it may
  // be 0, negative or huge, so the pipeline must clamp it (to the expected frame count) before
  // looping over it.
  int64_t previewCount = 12;
  std::optional<double> featherPixels;   // absent: 1.0; finite when present
  std::vector<MaskCorrection> corrections;  // file order
};

// Runs the track command and returns its result object. Throws MaskHelperError (printed as
// its message) or any std::exception (printed as what()).
json::Value trackMask(const TrackOptions& options);

}  // namespace tovrin::mask
