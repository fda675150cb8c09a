#pragma once
// The JSON forms the tools print. Values are built as nlohmann::json, whose object keys are kept
// in byte order, so output is sorted by key.
//
//   pretty:  two-space indent, `"key" : value`, every "/" written "\/", no trailing newline
//   compact: no white space at all, "/" written "\/"
//
// Both refuse a non-finite number (throw SerializationError) instead of writing null, and
// replace invalid UTF-8 in strings with U+FFFD (file names are arbitrary bytes on Linux).
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tovrin::json {

using Value = nlohmann::json;

struct SerializationError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string pretty(const Value& value);
std::string compact(const Value& value);

// Insertion-ordered values, for the few outputs whose member order is part of the form.
std::string pretty(const nlohmann::ordered_json& value);
std::string compact(const nlohmann::ordered_json& value);

// Strict readers: the whole text must be one JSON value (nothing but white space after it).
// Throws SerializationError with the parser's description.
Value parse(const std::string& text);

}  // namespace tovrin::json
