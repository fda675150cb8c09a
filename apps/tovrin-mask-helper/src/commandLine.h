#pragma once
// The command line of tovrin-mask-helper: one scan of the arguments behind the command word,
// then the lookup of each command's options in a fixed order (the first problem is reported).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "prompts.h"
#include "seed.h"
#include "trackCommand.h"

namespace tovrin::mask {

inline const std::string kUsageLine = "usage: tovrin-mask-helper seed|track [options] | --check";

struct ParsedArguments {
  // Option name (the argument without its first two characters) -> value; the last one wins.
  std::map<std::string, std::string> options;
  bool person = false;
  SeedPrompt prompt;  // --box (last wins), --include and --exclude (in order)
};

// Scans the arguments behind the command word. Throws MaskHelperError::usage:
// "missing value for <arg>", "<label> must contain <n> comma-separated numbers".
ParsedArguments scanArguments(const std::vector<std::string>& args);

// Splits at commas, drops empty pieces and pieces that are not finite numbers, and needs
// exactly `count` numbers left.
std::vector<double> parseNumbers(const std::string& text, size_t count, const std::string& label);

// A decimal number over the whole text (an optional leading '+'; "nan" and "inf" and values
// out of range are not numbers here: they would poison every later computation).
std::optional<double> readNumber(const std::string& text);
// A whole decimal number over the whole text (optional sign) that fits in 64 bits.
std::optional<int64_t> readInteger(const std::string& text);

// The seed command's options, looked up in order: input, time, output, add, engine, models,
// preview. Throws MaskHelperError::usage.
SeedOptions seedOptions(const ParsedArguments& parsed);

// The track command's options, looked up in order: units, input, output, start, duration,
// seed, models, anchor-every, preview, preview-count, feather, corrections. The corrections
// file is read and decoded here, before any model is loaded.
TrackOptions trackOptions(const ParsedArguments& parsed);

// The --check object.
json::Value checkObject();

}  // namespace tovrin::mask
