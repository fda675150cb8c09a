#pragma once
// The entry point's logic. main() only ignores SIGPIPE, silences the libraries and
// calls runMain(); everything here is in the library so tests can reach it.
#include "contract.h"
#include "json/json.h"

#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tovrin::audio {

extern const std::vector<std::string> MU_ANALYSIS_TYPES;
extern const std::vector<std::string> VALID_TYPES;
extern const char* const USAGE_TEXT;

// The answer to --check for a given availability.
json::Value checkObject(const Availability& availability);

struct AnalyzeOptions {
  std::string path;
  std::set<std::string> types;
  std::optional<std::string> out;
  std::optional<double> startSeconds;
  std::optional<double> endSeconds;
};
struct CliError {
  std::string code;
  std::string message;
  ExitCode exit;
};
// Parses the arguments after "analyze" and applies the after-parsing checks (missing path,
// reversed range, bounded types), in the contract's order.
std::variant<AnalyzeOptions, CliError> parseAnalyzeArguments(const std::vector<std::string>& args);

// Strict whole-string C-locale conversion to a finite double (no leading white space, nothing
// left over, no overflow). Non-finite values ("nan", "inf") count as not numbers.
std::optional<double> parseSeconds(const std::string& text);
// Strict decimal integer: optional sign, digits only, within int64.
std::optional<long long> parseInteger(const std::string& text);
// Trims tab and the Unicode space separators (Zs) at both ends; line breaks stay.
std::string trimSpaces(const std::string& text);

// Runs the tool on the arguments (without the program name). Never returns.
[[noreturn]] void runMain(const std::vector<std::string>& args);

}  // namespace tovrin::audio
