#pragma once
// The frame tool's command-line conventions: exit statuses, the typed error, the error object,
// option pairs, the list parsers and the result printer.
#include "json/json.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovrin::frame {

enum class ExitCode : int { ok = 0, failed = 1, usage = 2, unreadable = 3, noVideo = 4, protectedMedia = 5 };
std::optional<ExitCode> exitCodeFromRaw(int raw);

// The tool's typed error: reaching a command handler it becomes the error object and status.
struct HelperError {
  std::string code;
  std::string message;
  ExitCode exit = ExitCode::failed;
};

HelperError usageError(const std::string& message);

// Writes {"error":{"code":..,"message":..}} and a line feed to standard error and ends the
// process with `exit`. Never returns.
[[noreturn]] void emitError(const std::string& code, const std::string& message, ExitCode exit);
[[noreturn]] void emitError(const HelperError& e);

// Prints a result in the pretty form followed by a line feed on standard output. Throws
// json::SerializationError or std::runtime_error when it cannot.
void printResult(const json::Value& value);

// Reads name/value pairs. `names` are the command's options; `validate` is called for each pair
// as it is read (it throws HelperError for a bad value). Throws HelperError for a missing value
// or an unknown name. Later values win.
std::map<std::string, std::string> parsePairs(
    const std::vector<std::string>& args, const std::set<std::string>& names,
    const std::function<void(const std::string&, const std::string&)>& validate = {});

// A whole string as a double ("C" locale decimal or hexadecimal form, "inf" and "nan" included;
// no surrounding white space). Overflow reads as an infinity.
std::optional<double> parseDouble(const std::string& text);
// A whole string as a base-10 signed 64-bit integer with an optional sign.
std::optional<int64_t> parseInt(const std::string& text);
std::string trimWhitespace(const std::string& text);
// Pieces split at "," (empty pieces dropped), trimmed; those that read are kept.
std::vector<double> parseSecondsList(const std::string& text);
// As above for integers; none when any piece (also a blank one) does not read. "" gives [].
std::optional<std::vector<int64_t>> parseIntList(const std::string& text);
// Splits at `sep`, dropping empty pieces; nothing is trimmed.
std::vector<std::string> splitNonEmpty(const std::string& text, const std::string& sep);

std::string usageText();

// The error for a failure of `command` that is not the tool's own: MEDIA_FRAMES_FAILED with the
// command's prefix for frames, sheet and compare, INTERNAL with the bare description otherwise.
HelperError fallbackError(const std::string& command, const std::string& description);
// Runs a command handler; a HelperError it throws ends the process with its own code, message
// and status, any other failure with fallbackError(command, ...).
void runGuarded(const std::string& command, const std::function<void()>& handler);

// Writes `bytes` to `path` through a temporary file renamed into place. A destination that cannot
// be created throws `createFailed`; a failed write or rename throws `writeFailed`.
void writeOutputFile(const std::string& bytes, const std::string& path, const HelperError& createFailed,
                     const HelperError& writeFailed);
// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tovrin::frame
