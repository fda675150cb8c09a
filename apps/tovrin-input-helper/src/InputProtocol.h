#pragma once
// The records of the input socket's line protocol and how one request line is read: first as a
// permission request, then as a glow request, then as a shortcut request (whatever its `op`).
// A line that is none of them is answered with "Invalid input request".
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tovrin::input {

struct PermissionRequest {};

struct PremiereGlowRequest {
  std::string appPath;
  double seconds = 0;   // may be non-finite (checked by the glow command)
};

struct InputRequest {
  std::string appPath;
  std::uint32_t virtualKey = 0;
  std::vector<std::string> modifiers;
};

struct InvalidRequest {};

using Request = std::variant<PermissionRequest, PremiereGlowRequest, InputRequest, InvalidRequest>;

Request decodeRequest(const std::string& line);

struct PremiereGlowResult {
  bool shown = false;
  std::optional<std::string> error;
};

struct InputResult {
  bool posted = false;
  bool premiereFrontmost = false;
  std::optional<std::int32_t> pid;
  std::optional<std::string> error;
};

// Compact JSON followed by one line feed.
std::string encodeReply(const PremiereGlowResult& result);
std::string encodeReply(const InputResult& result);

inline constexpr const char* kInvalidInputRequest = "Invalid input request";

}  // namespace tovrin::input
