// The error routine, result writing, the media time object, the OS version and the
// Music Understanding availability test.
#include "contract.h"

#include "contractDetail.h"
#include "files/files.h"
#include "streamedJson.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <unistd.h>

namespace tovrin::audio {
namespace {

// Writes all of `bytes` to `fd`; failures are ignored (the contract ignores write results).
void writeAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void emitError(const std::string& code, const std::string& message, ExitCode exit) {
  std::string line;
  try {
    json::Value obj = {{"error", {{"code", code}, {"message", message}}}};
    line = json::compact(obj);
    line += '\n';
  } catch (...) {
    line.clear();  // cannot serialize: nothing is written, the status stands
  }
  if (!line.empty()) writeAll(STDERR_FILENO, line);
  files::removeTempFiles();  // a failed run leaves no part behind
  ::_exit(static_cast<int>(exit));
}

void writeJSON(const json::Value& value, const std::optional<std::string>& outPath) {
  if (containsLazyArray(value)) {
    // A large result is streamed in chunks and never held whole. It is serialized once without
    // output first, so that a value that cannot be serialized writes nothing at all.
    streamPretty(value, [](std::string_view) {});
    if (outPath) {
      files::AtomicFile file(*outPath);
      streamPretty(value, [&](std::string_view chunk) { file.write(chunk); });
      file.commit();
      return;
    }
    streamPretty(value, [](std::string_view chunk) { writeAll(STDOUT_FILENO, chunk); });
    writeAll(STDOUT_FILENO, "\n");
    return;
  }
  std::string bytes = json::pretty(value);  // throws on a non-finite number
  if (outPath) {
    files::atomicWrite(*outPath, bytes);
    return;
  }
  writeAll(STDOUT_FILENO, bytes);
  writeAll(STDOUT_FILENO, "\n");
}

namespace {
constexpr double kTicksPerSecond = 254016000000.0;
}

// Ticks of a seconds value, rounded half away from zero. Throws for a non-finite value or one
// whose tick count does not fit a signed 64-bit integer (the contract leaves these open; the tool
// reports them as a serialization failure rather than writing a made-up number).
int64_t tovrinTicks(double seconds) {
  if (!std::isfinite(seconds)) throw json::SerializationError("Invalid time value (not finite) in JSON write");
  double t = std::round(seconds * kTicksPerSecond);  // std::round: halves away from zero
  if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0))
    throw json::SerializationError("Invalid time value (out of range) in JSON write");
  int64_t ticks = static_cast<int64_t>(t);
  return ticks;
}

json::Value tovrinTime(double seconds) {
  int64_t ticks = tovrinTicks(seconds);
  json::Value obj = json::Value::object();
  obj["ticks"] = std::to_string(ticks);  // "-0" cannot occur: ticks is an integer
  obj["seconds"] = seconds;
  return obj;
}

std::string osVersionString() { return files::osVersionString(); }

Availability checkAvailable() {
  // The Music Understanding framework does not exist on Linux: the behaviour of a host without it.
  Availability a;
  a.ok = false;
  a.reason = "Music Understanding requires macOS 27.0 or later (this host: " + osVersionString() + ")";
  return a;
}

}  // namespace tovrin::audio
