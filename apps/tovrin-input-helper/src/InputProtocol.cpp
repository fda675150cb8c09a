/*
 * Turns one line of JSON text into a typed request and results back into JSON lines, keeping no
 * state between calls. Decoding parses the whole line first, then tests the request shapes in a
 * fixed order, with small lookup helpers that report a missing or wrongly typed member as none. A
 * line that fails to parse or fits no shape comes back as an InvalidRequest value, so the caller
 * handles it like the other alternatives.
 */
#include "InputProtocol.h"

#include <cmath>

#include "json/json.h"

namespace tovrin::input {
namespace {

using json::Value;

const Value* member(const Value& object, const char* name) {
  auto it = object.find(name);
  // The pointer refers into `object`, so it is usable only while that value lives unchanged.
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Value& object, const char* name) {
  const Value* v = member(object, name);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A JSON number that is a whole number from 0 to 4294967295 (1.0 and 1e2 count; 1.5 does not).
std::optional<std::uint32_t> keyMember(const Value& object, const char* name) {
  const Value* v = member(object, name);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) {
    std::uint64_t u = v->get<std::uint64_t>();
    if (u > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(u);
  }
  if (v->is_number_integer()) {
    std::int64_t i = v->get<std::int64_t>();
    if (i < 0 || i > 0xFFFFFFFFll) return std::nullopt;
    return static_cast<std::uint32_t>(i);
  }
  if (v->is_number_float()) {
    double d = v->get<double>();
    // The range is checked before the cast because converting an out-of-range double to uint32_t
    // is undefined. 1e2 passes and gives 100, while 4294967296.0 and 1.5 give none.
    if (!std::isfinite(d) || d < 0 || d > 4294967295.0 || std::floor(d) != d) return std::nullopt;
    return static_cast<std::uint32_t>(d);
  }
  return std::nullopt;
}

}  // namespace

Request decodeRequest(const std::string& line) {
  Value v;
  try {
    // Strict: invalid UTF-8, trailing bytes or anything but one JSON value is refused.
    v = json::parse(line);
  } catch (const std::exception&) {
    return InvalidRequest{};
  }
  if (!v.is_object()) return InvalidRequest{};

  std::optional<std::string> op = stringMember(v, "op");
  if (op && *op == "requestAccessibility") return PermissionRequest{};

  if (op && *op == "showPremiereGlow") {
    std::optional<std::string> appPath = stringMember(v, "appPath");
    const Value* seconds = member(v, "seconds");
    // A glow op without a string appPath or a numeric seconds falls through, and still decodes as
    // a shortcut if it carries virtualKey and modifiers.
    if (appPath && seconds && seconds->is_number())
      return PremiereGlowRequest{*appPath, seconds->get<double>()};
  }

  std::optional<std::string> appPath = stringMember(v, "appPath");
  std::optional<std::uint32_t> key = keyMember(v, "virtualKey");
  const Value* modifiers = member(v, "modifiers");
  if (!appPath || !key || !modifiers || !modifiers->is_array()) return InvalidRequest{};
  InputRequest request{*appPath, *key, {}};
  for (const Value& m : *modifiers) {
    // One non-string entry refuses the whole request; an empty array is accepted and means no
    // modifiers.
    if (!m.is_string()) return InvalidRequest{};
    request.modifiers.push_back(m.get<std::string>());
  }
  return request;
}

std::string encodeReply(const PremiereGlowResult& result) {
  json::Value v{{"shown", result.shown}};
  if (result.error) v["error"] = *result.error;
  return json::compact(v) + "\n";
}

std::string encodeReply(const InputResult& result) {
  json::Value v{{"posted", result.posted}, {"premiereFrontmost", result.premiereFrontmost}};
  // An absent pid or error leaves its key out of the reply instead of writing null.
  if (result.pid) v["pid"] = *result.pid;
  if (result.error) v["error"] = *result.error;
  return json::compact(v) + "\n";
}

}  // namespace tovrin::input
