#pragma once
// The audio tool's contract with its caller: exit statuses, the one error routine, result
// writing, the media time object, the OS version and the Music Understanding availability test.
#include "json/json.h"

#include <optional>
#include <string>

namespace tovrin::audio {

enum class ExitCode : int {
  failed = 1,
  usage = 2,
  unreadable = 3,
  unanalyzable = 4,
  protectedMedia = 5,
  unavailable = 6,
};

// Writes {"error":{"code":..,"message":..}} as one compact line to standard error (write(2))
// and ends the process with the status (_exit), so it is safe from the watchdog thread.
[[noreturn]] void emitError(const std::string& code, const std::string& message, ExitCode exit);

// Pretty JSON with sorted keys: to `outPath` atomically without a trailing line feed, or to
// standard output followed by one line feed. Throws on a non-finite number or a failed write.
void writeJSON(const json::Value& value, const std::optional<std::string>& outPath);

// {"ticks": "<round(seconds*254016000000)>", "seconds": seconds}
json::Value tovrinTime(double seconds);

std::string osVersionString();

struct Availability {
  bool ok = false;
  std::optional<std::string> reason;
};
// Music Understanding availability (never available on Linux).
Availability checkAvailable();

}  // namespace tovrin::audio
